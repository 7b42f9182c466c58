# Build settings fixed into the program: environment and version, the automatic-install switch,
# the analytics project key and the three service hosts.
set(KELVRA_BUILD_INFO "" CACHE STRING "Environment name and version joined by a comma, e.g. prod,26.48.3023+msix")
set(KELVRA_AUTO_INSTALL_DEFAULT_APP "1" CACHE STRING "Any non-empty value switches on the automatic install at start-up")
set(KELVRA_ANALYTICS_PROJECT_KEY "marlet" CACHE STRING "Analytics project key sent with every telemetry upload")
set(KELVRA_HOST_PROD "app.kelvra.com" CACHE STRING "Web service host of the production environment")
# The default build talks to the local Kelvra service of tools/kelvra_service (the README's run command
# starts it); a build for the real development service sets its host here.
set(KELVRA_HOST_DEV "127.0.0.1:48443" CACHE STRING "Web service host of the development environment")
set(KELVRA_HOST_STG "app.stg.kelvra.com" CACHE STRING "Web service host of the staging environment")

set(_kelvra_environments prod dev stg)
if(NOT KELVRA_BUILD_INFO STREQUAL "")
  string(FIND "${KELVRA_BUILD_INFO}" "," _comma)
  if(_comma EQUAL -1)
    message(FATAL_ERROR "KELVRA_BUILD_INFO \"${KELVRA_BUILD_INFO}\" is invalid: it must be <environment>,<version>")
  endif()
  string(SUBSTRING "${KELVRA_BUILD_INFO}" 0 ${_comma} _env)
  if(NOT _env IN_LIST _kelvra_environments)
    message(FATAL_ERROR "KELVRA_BUILD_INFO names the environment \"${_env}\", which is not one of: ${_kelvra_environments}")
  endif()
endif()
foreach(_host KELVRA_HOST_PROD KELVRA_HOST_DEV KELVRA_HOST_STG)
  if(${_host} STREQUAL "" OR ${_host} MATCHES "[/ ]")
    message(FATAL_ERROR "${_host} must be a host name without scheme or path")
  endif()
endforeach()
