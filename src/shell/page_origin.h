// The page's own address inside the window: the private scheme the embedded files are served under,
// and the one origin whose documents may talk to the service.
#pragma once

#include <string_view>

namespace kelvra::shell {

inline constexpr const char* kPageScheme = "kelvra";
inline constexpr const char* kPageOrigin = "kelvra://app";

// True for an address of a document of the page's origin ("kelvra://app/..."); false for anything
// else, including look-alikes ("kelvra://app.example/", "kelvra://app@host/") and about:blank.
bool IsPageAddress(std::string_view url);

}  // namespace kelvra::shell
