// Opening an installed app through its launch URL: from the page's Open button and after an install.
#pragma once

#include <string>

#include "base/error.h"
#include "ui/catalogue.h"
#include "ui/service_parts.h"

namespace kelvra::ui {

class AppOpener {
 public:
  // The parts and the catalogue must outlive the opener.
  AppOpener(const ServiceParts& parts, Catalogue& catalogue) : parts_(parts), catalogue_(catalogue) {}

  // Opens the app, recording the "open" stage (the page's Open button).
  base::Status Launch(const std::string& appName) const;
  // Opens the app without a record of its own (the install's last stage records it).
  base::Status Open(const std::string& appName) const;

 private:
  const ServiceParts& parts_;
  Catalogue& catalogue_;
};

}  // namespace kelvra::ui
