# Debian's nlohmann/json headers for a cross build (see mingw-w64-x86_64.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/PeloraDebianHeaders.cmake)
pelora_debian_headers(nlohmann_json::nlohmann_json)
set(nlohmann_json_FOUND TRUE)
