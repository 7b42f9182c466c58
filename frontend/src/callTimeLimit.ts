// How long the page waits for any answer of the install service, whatever the transport. The longest
// legitimate calls (the full app list behind a slow network, a launch that retries for 22 s) end well
// within it; a call that outlasts it has lost its answer.
export const callTimeLimitMs = 120_000;

// Runs one call and rejects it when it has not settled within limitMs. The signal tells the transport
// to let go of the call (abort the request, forget the pending reply); a late answer is then ignored.
export function withTimeLimit<T>(method: string, limitMs: number, run: (signal: AbortSignal) => Promise<T>): Promise<T> {
  const abort = new AbortController();
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => {
      reject(new Error(`bridge call ${method} failed: no answer within ${limitMs / 1000} s`));
      abort.abort();
    }, limitMs);
    run(abort.signal).then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (err: unknown) => {
        clearTimeout(timer);
        reject(err);
      },
    );
  });
}
