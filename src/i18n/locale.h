// The interface locale: the supported locales, negotiation of a language tag or of the user's
// settings down to one of them. The program's entry negotiates the UI locale once and hands it on.
#pragma once

#include <array>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/host.h"

namespace kelvra::i18n {

// The locales with a catalogue, in order of preference for matching.
inline constexpr std::array<std::string_view, 23> supportedLocales = {
    "en-US", "ko-KR", "ja-JP", "fr-FR", "de-DE", "es-ES", "es-LA", "pt-BR", "fi-FI", "da-DK", "nl-NL", "nb-NO",
    "sv-SE", "zh-CN", "zh-TW", "en-GB", "id-ID", "vi-VN", "th-TH", "he-IL", "ar-SA", "it-IT", "pseudo"};

// Language subtag to locale for the languages with one locale; Spanish and Chinese go by rules.
const std::map<std::string_view, std::string_view>& languageDefaultLocales();

// The environment variable that overrides the user's settings with a supported locale.
inline constexpr const char* kLocaleOverrideVariable = "KELVRA_INSTALLER_LOCALE";

// A supported locale for a locale name or language tag; "en-US" when it cannot be parsed or its
// language has no catalogue.
std::string negotiateLocale(std::string_view tag);

// A supported locale from the override variable, else the first preferred UI language, else the
// user's (or failing that the system's) default locale name, else "en-US".
std::string negotiateUILocale(const platform::HostFacts& host);

}  // namespace kelvra::i18n
