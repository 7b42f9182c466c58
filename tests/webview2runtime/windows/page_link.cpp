#include "page_link.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "platform/utf16.h"

namespace kelvra::testing::page_link {
namespace {

// Ownership of the string passes with the message: WindowProc deletes it after handing it on, and
// Stop deletes any that were never dispatched.
constexpr UINT kLineReceived = WM_APP + 1;  // lParam: a std::wstring* the window takes

// While a link is open, socket and window are both set; while it is closed, both are unset, and
// StartIfAsked and Stop test socket alone for this.
struct Link {
  SOCKET socket = INVALID_SOCKET;
  HWND window = nullptr;  // message-only, on the thread that started the link
  std::thread reader;
  std::atomic<bool> stopping = false;  // the reader looks every 100 ms
  // Serialises Send against Stop closing the socket, so a send never runs on a socket being
  // closed.
  std::mutex send_mu;
  std::function<void(const std::wstring&)> post_from_page;
};
Link& TheLink() {
  // Never deleted, so no destructor runs at exit; destroying a std::thread that is still joinable
  // would terminate the process.
  static Link* link = new Link;  // used until the process ends
  return *link;
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message != kLineReceived) return DefWindowProcW(window, message, wparam, lparam);
  auto* line = reinterpret_cast<std::wstring*>(lparam);
  // The line is freed even when no callback is set.
  if (TheLink().post_from_page) TheLink().post_from_page(*line);
  delete line;
  return 0;
}

// Until the driver closes the link or Stop asks. A receive blocked in this thread is not reliably
// woken by another thread shutting the socket down, so the reader waits for data in short rounds.
void ReadLines(SOCKET socket, HWND window) {
  // Holds bytes after the last '\n' between receives; for example "ab" then "c\nd" posts "abc" and
  // keeps "d".
  std::string pending;
  char buffer[4096];
  while (!TheLink().stopping) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket, &readable);
    timeval round{0, 100 * 1000};
    // Winsock ignores the first argument; the 100 ms timeout bounds how long Stop waits for the
    // join.
    const int ready = select(0, &readable, nullptr, nullptr, &round);
    if (ready < 0) return;
    if (ready == 0) continue;
    const int n = recv(socket, buffer, sizeof buffer, 0);
    // Zero means the driver closed the connection and a negative value is an error; either way a
    // partial line left in pending is dropped.
    if (n <= 0) return;
    pending.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
      auto* line = new std::wstring(platform::ToWide(std::string_view(pending).substr(0, end)));
      // If the post fails, the window never receives the string, so the reader still owns it.
      if (!PostMessageW(window, kLineReceived, 0, reinterpret_cast<LPARAM>(line))) delete line;
    }
  }
}

SOCKET Connect(unsigned short port) {
  WSADATA data;
  // Each successful WSAStartup is balanced by WSACleanup here on failure, or in Stop once the link
  // closes.
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return INVALID_SOCKET;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s != INVALID_SOCKET) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      closesocket(s);
      s = INVALID_SOCKET;
    }
  }
  if (s == INVALID_SOCKET) WSACleanup();
  return s;
}

}  // namespace

bool StartIfAsked(std::function<void(const std::wstring&)> post_from_page) {
  Link& link = TheLink();
  const char* port_text = std::getenv("KELVRA_STAND_IN_PAGE");
  // A link already open keeps its first callback, and a later call does not replace it.
  if (!port_text || !*port_text || link.socket != INVALID_SOCKET) return true;
  // Text that is not a number parses as 0 and is refused by the range check below.
  const long port = std::strtol(port_text, nullptr, 10);
  if (port <= 0 || port > 65535) return false;
  // Registered once per process, so starting again after Stop reuses the class.
  static const ATOM window_class = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"KelvraStandInPageLink";
    return RegisterClassW(&wc);
  }();
  if (!window_class) return false;
  // HWND_MESSAGE makes the window message-only; its messages are dispatched by the thread that
  // created it.
  link.window = CreateWindowExW(0, L"KelvraStandInPageLink", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  if (!link.window) return false;
  link.socket = Connect(static_cast<unsigned short>(port));
  // Destroying the window here returns the link to the closed state, so a later call can try
  // again.
  if (link.socket == INVALID_SOCKET) {
    DestroyWindow(std::exchange(link.window, nullptr));
    return false;
  }
  link.post_from_page = std::move(post_from_page);
  // A previous Stop left this true, and the reader would otherwise end at once.
  link.stopping = false;
  link.reader = std::thread(ReadLines, link.socket, link.window);
  return true;
}

void Send(std::wstring_view json) {
  Link& link = TheLink();
  auto utf8 = platform::FromWide(json);
  if (!utf8) return;
  const std::string line = *utf8 + "\n";
  std::lock_guard lock(link.send_mu);
  if (link.socket == INVALID_SOCKET) return;
  // send may write only part of the line, so the loop continues from where it stopped.
  for (std::size_t done = 0; done < line.size();) {
    const int n = send(link.socket, line.data() + done, static_cast<int>(line.size() - done), 0);
    if (n <= 0) return;  // the driver has gone; the reader ends too
    done += static_cast<std::size_t>(n);
  }
}

void Stop() {
  Link& link = TheLink();
  if (link.socket == INVALID_SOCKET) return;
  // The reader notices this within one select round, so join returns without closing the socket
  // under it.
  link.stopping = true;
  if (link.reader.joinable()) link.reader.join();
  shutdown(link.socket, SD_BOTH);
  {
    std::lock_guard lock(link.send_mu);
    closesocket(std::exchange(link.socket, INVALID_SOCKET));
  }
  // Lines the page was not given any more go with the window.
  for (MSG message; PeekMessageW(&message, link.window, kLineReceived, kLineReceived, PM_REMOVE);)
    delete reinterpret_cast<std::wstring*>(message.lParam);
  DestroyWindow(std::exchange(link.window, nullptr));
  link.post_from_page = nullptr;
  WSACleanup();
}

}  // namespace kelvra::testing::page_link
