// Calls whose failure the page does not show: the service reports the outcome through the row's
// status, and the console keeps the detail for whoever debugs the page.
export function logFailure(what: string): (err: unknown) => void {
  return (err) => console.warn(`${what} failed`, err);
}
