# Dear ImGui's core compiled from source, for builds whose target Debian's libimgui-dev was not
# built for (cross builds). PELORA_IMGUI_SOURCE_DIR is the folder scripts/fetch-imgui-source.sh
# prints: Debian's imgui source package, with the backends of the same release in backends/.
#
# Defines the target `imgui` (what the toolkit links) and IMGUI_INCLUDE_DIR, so that
# ${IMGUI_INCLUDE_DIR}/backends holds the backends' headers as with Debian's package.
set(PELORA_IMGUI_SOURCE_DIR "" CACHE PATH "Dear ImGui 1.86's source (scripts/fetch-imgui-source.sh)")
if(NOT EXISTS "${PELORA_IMGUI_SOURCE_DIR}/imgui.cpp")
  message(FATAL_ERROR "This build compiles Dear ImGui from source: configure with "
                      "-DPELORA_IMGUI_SOURCE_DIR=$(scripts/fetch-imgui-source.sh)")
endif()
file(STRINGS "${PELORA_IMGUI_SOURCE_DIR}/imgui.h" imgui_version REGEX "^#define IMGUI_VERSION ")
if(NOT imgui_version MATCHES "\"1\\.86\"")
  message(FATAL_ERROR "${PELORA_IMGUI_SOURCE_DIR} is not Dear ImGui 1.86: ${imgui_version}")
endif()

set(IMGUI_INCLUDE_DIR "${PELORA_IMGUI_SOURCE_DIR}" CACHE PATH "Dear ImGui's headers" FORCE)
add_library(imgui STATIC
  ${PELORA_IMGUI_SOURCE_DIR}/imgui.cpp
  ${PELORA_IMGUI_SOURCE_DIR}/imgui_draw.cpp
  ${PELORA_IMGUI_SOURCE_DIR}/imgui_tables.cpp
  ${PELORA_IMGUI_SOURCE_DIR}/imgui_widgets.cpp)
target_include_directories(imgui SYSTEM PUBLIC ${PELORA_IMGUI_SOURCE_DIR})
