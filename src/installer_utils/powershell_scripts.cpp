#include "installer_utils/powershell_scripts.h"

#include "windows_utils/powershell_script.h"

namespace kelvra::installer_utils {

namespace {

// Everything before and after the package URL literal. Output goes through [Console]::Out with an
// explicit flush after each record so that a line reaches the installer as soon as it is written.
constexpr std::string_view kAddPackageHead = R"ps($ErrorActionPreference = 'Stop'
try { [Console]::OutputEncoding = [System.Text.Encoding]::UTF8 } catch {}
$ps = [PowerShell]::Create()
$null = $ps.AddCommand('Add-AppxPackage').AddParameter('Path', )ps";

constexpr std::string_view kAddPackageTail = R"ps()
$handle = $ps.BeginInvoke()
$forwarded = 0
$polls = 0
function Send-Progress {
  $records = $ps.Streams.Progress
  while ($script:forwarded -lt $records.Count) {
    $record = $records[$script:forwarded]
    $status = ''
    if ($record.StatusDescription) { $status = $record.StatusDescription -replace "[`r`n]", ' ' }
    [Console]::Out.WriteLine(('PROGRESS {0} {1}' -f $record.PercentComplete, $status))
    [Console]::Out.Flush()
    $script:forwarded++
  }
}
while (-not $handle.IsCompleted) {
  Start-Sleep -Milliseconds 150
  $polls++
  if ($polls % 40 -eq 0) {
    [Console]::Out.WriteLine('HEARTBEAT')
    [Console]::Out.Flush()
  }
  Send-Progress
}
try {
  $null = $ps.EndInvoke($handle)
} catch {
  [Console]::Out.WriteLine('ERROR ' + ($_.Exception.Message -replace "[`r`n]", ' '))
  [Console]::Out.Flush()
  exit 1
}
Send-Progress
if ($ps.Streams.Error.Count -gt 0) {
  foreach ($err in $ps.Streams.Error) {
    [Console]::Out.WriteLine('ERROR ' + ($err.ToString() -replace "[`r`n]", ' '))
  }
  [Console]::Out.Flush()
  exit 1
}
exit 0
)ps";

}  // namespace

base::Result<std::string> addAppxPackageScript(std::string_view packageUrl) {
  auto literal = windows_utils::PowerShellLiteral(packageUrl);
  if (!literal) return base::Fail(base::Wrap("package URL", literal.error()));
  std::string script;
  script.reserve(kAddPackageHead.size() + literal->size() + kAddPackageTail.size());
  script.append(kAddPackageHead).append(*literal).append(kAddPackageTail);
  return script;
}

base::Result<std::string> protocolLaunchScript(std::string_view launchUri) {
  auto literal = windows_utils::PowerShellLiteral(launchUri);
  if (!literal) return base::Fail(base::Wrap("launch URI", literal.error()));
  return "Start-Process " + *literal;
}

}  // namespace kelvra::installer_utils
