set(PACKAGE_VERSION "")
foreach(part MAJOR MINOR PATCH)
  file(STRINGS /usr/include/nlohmann/detail/abi_macros.hpp line
             REGEX "^#define NLOHMANN_JSON_VERSION_${part} [0-9]+")
  string(REGEX MATCH "[0-9]+" number "${line}")
  list(APPEND PACKAGE_VERSION "${number}")
endforeach()
list(JOIN PACKAGE_VERSION "." PACKAGE_VERSION)
include(${CMAKE_CURRENT_LIST_DIR}/PeloraDebianHeadersVersion.cmake)
