// The streaming reader of PowerShell's standard output: RunPowershellStreaming against a stand-in
// child whose output is built from the input and handed over in reads of varying sizes. The lines
// delivered must be exactly those of the output: split at line feeds, one carriage return dropped
// from each end, the last unterminated line delivered at a clean end of the stream, and nothing from
// the first line longer than kPowerShellMaxLine on.
//
// A few input bytes can stand for a long run of one byte, so lines past the reader's first buffer
// and, when the run exits cleanly, past kPowerShellMaxLine are reached. Input: exit mode, read-size seed, then segments: a header
// byte below 0x80 is that many literal bytes; one from 0x80 to 0xFE is a run of the next byte, as long
// as the 8-bit count after it; 0xFF is a run of the next byte 32 times the 16-bit count after it. Long
// runs take one header value of 256, and a run of line feeds is at most kMaxLineFeedRun long: each line
// costs the runner a wake-up of its watchdog thread, so thousands of empty lines would slow the run a
// hundredfold and reach nothing new.
#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "check.h"
#include "platform/process.h"
#include "windows_utils/powershell_runner.h"

namespace {

using kelvra::windows_utils::kPowerShellMaxLine;

// Room for a line of the longest length delivered and a little more: enough for every limit of the
// reader. A failed run's error quotes its last 25 lines, at some 30 ms a MiB in this build, so the
// output of a failed run only goes past the reader's first buffer, not past its longest line.
constexpr std::size_t kMaxOutput = kPowerShellMaxLine + 64 * 1024;
constexpr std::size_t kMaxFailedRunOutput = 96 * 1024;
constexpr std::size_t kMaxLineFeedRun = 16;

enum class ExitMode { kClean, kFailed, kReadError };

struct Output {
  ExitMode mode = ExitMode::kClean;
  std::vector<std::size_t> read_sizes;  // cycled through, each at least 1
  std::string bytes;
};

Output Decode(const std::uint8_t* data, std::size_t size) {
  Output out;
  std::size_t i = 0;
  auto next = [&]() -> std::uint8_t { return i < size ? data[i++] : 0; };
  out.mode = static_cast<ExitMode>(next() % 3);
  const std::uint8_t seed = next();
  for (std::size_t k = 0; k < 5; ++k) out.read_sizes.push_back(1 + ((seed * 7919u + k * 104729u) % (1u << (k * 4 + 1))));
  const std::size_t limit = out.mode == ExitMode::kClean ? kMaxOutput : kMaxFailedRunOutput;
  while (i < size && out.bytes.size() < limit) {
    const std::uint8_t header = data[i++];
    if (header < 0x80) {
      const std::size_t n = std::min<std::size_t>(header, size - i);
      out.bytes.append(reinterpret_cast<const char*>(data + i), n);
      i += n;
    } else {
      const char c = static_cast<char>(next());
      std::size_t count = next();
      if (header == 0xFF) count = (count << 8 | next()) * 32;
      if (c == '\n') count = std::min(count, kMaxLineFeedRun);
      out.bytes.append(std::min(count, limit - out.bytes.size()), c);
    }
  }
  if (out.bytes.size() > limit) out.bytes.resize(limit);
  return out;
}

std::vector<std::string> ExpectedLines(const Output& output) {
  std::vector<std::string> lines;
  std::string_view rest = output.bytes;
  auto deliver = [&](std::string_view line) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
  };
  while (!rest.empty()) {
    const std::size_t lf = rest.find('\n');
    if (lf == std::string_view::npos) {
      if (rest.size() <= kPowerShellMaxLine && output.mode != ExitMode::kReadError) deliver(rest);
      break;
    }
    if (lf > kPowerShellMaxLine) break;
    deliver(rest.substr(0, lf));
    rest.remove_prefix(lf + 1);
  }
  return lines;
}

class ScriptedChild : public kelvra::platform::ChildProcess {
 public:
  explicit ScriptedChild(const Output& output) : output_(output) {}
  std::uint32_t Pid() const override { return 4242; }
  kelvra::base::Result<std::size_t> ReadStdout(std::span<char> buffer) override {
    FUZZ_CHECK(!buffer.empty());
    if (pos_ == output_.bytes.size()) {
      if (output_.mode == ExitMode::kReadError) return kelvra::base::Fail(kelvra::base::New("read: broken pipe"));
      return std::size_t{0};
    }
    const std::size_t want = output_.read_sizes[reads_++ % output_.read_sizes.size()];
    const std::size_t n = std::min({want, buffer.size(), output_.bytes.size() - pos_});
    std::copy_n(output_.bytes.data() + pos_, n, buffer.data());
    pos_ += n;
    return n;
  }
  kelvra::base::Result<int> Wait() override {
    if (killed_) return 1;
    return output_.mode == ExitMode::kClean ? 0 : 3;
  }
  void Kill() override { killed_ = true; }
  std::string Stderr() const override { return "stderr text"; }

 private:
  const Output& output_;
  std::size_t pos_ = 0, reads_ = 0;
  std::atomic<bool> killed_{false};
};

class ScriptedLauncher : public kelvra::platform::ProcessLauncher {
 public:
  explicit ScriptedLauncher(const Output& output) : output_(output) {}
  kelvra::base::Result<std::unique_ptr<kelvra::platform::ChildProcess>> Start(
      const kelvra::base::Context&, const kelvra::platform::ProcessSpec& spec) const override {
    FUZZ_CHECK(spec.pipe_stdout);
    return std::make_unique<ScriptedChild>(output_);
  }

 private:
  const Output& output_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Output output = Decode(data, size);
  const ScriptedLauncher launcher(output);
  const kelvra::windows_utils::PowerShellRunner runner(launcher);
  std::vector<std::string> lines;
  const auto status = runner.RunPowershellStreaming(kelvra::base::Context::Background(), "Write-Output 1",
                                                    [&](std::string_view line) { lines.emplace_back(line); });
  FUZZ_CHECK(lines == ExpectedLines(output));
  FUZZ_CHECK(status.has_value() == (output.mode == ExitMode::kClean));
  return 0;
}
