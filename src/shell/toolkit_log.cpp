#include "shell/toolkit_log.h"

#include <string>

#include <wx/log.h>

#include "base/log.h"

namespace kelvra::shell {
namespace {

class ToolkitLog final : public wxLog {
 protected:
  // The record itself, without the time stamp that wx's own formatting would put in front.
  void DoLogRecord(wxLogLevel level, const wxString& text, const wxLogRecordInfo&) override {
    const wxScopedCharBuffer utf8 = text.utf8_str();
    const std::string message(utf8.data(), utf8.length());
    switch (level) {
      case wxLOG_FatalError:
      case wxLOG_Error:
        base::log::Error("toolkit: {}", message);
        break;
      case wxLOG_Warning:
        base::log::Warn("toolkit: {}", message);
        break;
      case wxLOG_Message:
      case wxLOG_Status:
      case wxLOG_Info:
        base::log::Info("toolkit: {}", message);
        break;
      default:  // debug and trace messages
        base::log::Debug("toolkit: {}", message);
        break;
    }
  }
};

}  // namespace

void SendToolkitLogToDebugLog() { delete wxLog::SetActiveTarget(new ToolkitLog); }

}  // namespace kelvra::shell
