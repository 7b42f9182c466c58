#include "platform/windows/winhttp_notices.h"

#include <utility>

#include "platform/utf16.h"
#include "platform/windows/winhttp_error.h"

namespace kelvra::platform::winhttp {
namespace {

using base::Error;

void CALLBACK OnStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD info_length) {
  auto* state = reinterpret_cast<HandleState*>(context);
  if (!state) return;
  if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {  // the last notice of this handle
    delete state;
    return;
  }
  Notice notice{.transfer = state->transfer, .hop = state->hop, .status = status, .value = 0};
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
      notice.value = info ? *static_cast<DWORD*>(info) : 0;
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      notice.value = info_length;
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      notice.value = info ? static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError : ERROR_WINHTTP_INTERNAL_ERROR;
      break;
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
    case WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER:
    case WINHTTP_CALLBACK_STATUS_REQUEST_SENT:
    case WINHTTP_CALLBACK_STATUS_RESPONSE_RECEIVED:
      break;
    default:
      return;
  }
  try {
    state->mailbox->Post(notice);
  } catch (...) {
    // Out of memory on WinHTTP's thread: the notice is lost and its exchange ends at its stall limit.
  }
}

}  // namespace

base::Result<std::unique_ptr<Request>> Request::Open(HINTERNET connect, const std::string& method,
                                                     const Target& target, std::shared_ptr<Mailbox> mailbox,
                                                     std::uint64_t transfer, std::uint32_t hop) {
  HINTERNET h =
      WinHttpOpenRequest(connect, ToWide(method).c_str(), target.object.c_str(), nullptr, WINHTTP_NO_REFERER,
                         WINHTTP_DEFAULT_ACCEPT_TYPES, target.secure() ? WINHTTP_FLAG_SECURE : 0);
  if (!h) return base::Fail(base::Make<WinHttpError>(GetLastError()));
  std::unique_ptr<HandleState> state;
  try {
    state = std::make_unique<HandleState>();
  } catch (...) {
    WinHttpCloseHandle(h);
    throw;
  }
  state->mailbox = std::move(mailbox);
  state->transfer = transfer;
  state->hop = hop;
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(state.get());
  const DWORD notices = WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES |
                        WINHTTP_CALLBACK_FLAG_SECURE_FAILURE | WINHTTP_CALLBACK_FLAG_SEND_REQUEST |
                        WINHTTP_CALLBACK_FLAG_RECEIVE_RESPONSE | WINHTTP_CALLBACK_FLAG_CONNECT_TO_SERVER;
  if (!WinHttpSetOption(h, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof(context)) ||
      WinHttpSetStatusCallback(h, &OnStatus, notices, 0) == WINHTTP_INVALID_STATUS_CALLBACK) {
    Error error = base::Make<WinHttpError>(GetLastError());
    WinHttpCloseHandle(h);  // no callback is installed, so the state is freed here
    return base::Fail(error);
  }
  return std::unique_ptr<Request>(new Request(h, context, state.release()));  // freed by the closing notice
}

}  // namespace kelvra::platform::winhttp
