// The page's own address inside the window: the origin each backend serves the embedded files from,
// and the one check of whether a document belongs to it (only such documents may talk to the service).
#pragma once

#include <string_view>

namespace kelvra::shell {

// The private scheme of the window on the Linux host ("kelvra://app/...").
inline constexpr const char* kPageScheme = "kelvra";
inline constexpr const char* kPageOrigin = "kelvra://app";
// A private host name of the https scheme for the Windows window (a name under .invalid can never be a
// real site).
inline constexpr const char* kPageHostOrigin = "https://kelvra.invalid";

// True for an address of a document of `origin` ("kelvra://app/..."); false for anything else,
// including look-alikes ("kelvra://app.example/", "kelvra://app@host/", "kelvra://app:8443/") and
// about:blank.
bool IsPageAddress(std::string_view origin, std::string_view url);

}  // namespace kelvra::shell
