// The stand-in engine's page driven from outside the installer's process. With KELVRA_STAND_IN_PAGE
// set to a port, the loaded page connects to 127.0.0.1:<port>: each line the driver sends is a
// message the page posts to the host, and each message the host posts to the page goes back as one
// line (UTF-8 JSON, "\n" after each); the line "close-window" closes the window the web view is in,
// as its close button does. Lines received are handed to the page on the thread that
// started the link, through its message loop, as the runtime delivers the page's messages.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace kelvra::testing::page_link {

// Connects when KELVRA_STAND_IN_PAGE asks for it and the link is not open yet; `post_from_page` then
// gets each line received, on this thread. False when a link was asked for and cannot be made.
bool StartIfAsked(std::function<void(const std::wstring&)> post_from_page);

// Sends one message the host posted to the page; nothing when no link is open.
void Send(std::wstring_view json);

// Closes the link and waits for its reader to end (on the thread that started it).
void Stop();

}  // namespace kelvra::testing::page_link
