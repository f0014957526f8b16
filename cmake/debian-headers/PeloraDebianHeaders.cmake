# An interface target for a header-only library installed by Debian in /usr/include, for a cross
# build: the folder is searched after the target's own system headers, never before them.
function(pelora_debian_headers target)
  if(NOT TARGET ${target})
    add_library(${target} INTERFACE IMPORTED)
    set_target_properties(${target} PROPERTIES INTERFACE_COMPILE_OPTIONS "-idirafter;/usr/include")
  endif()
endfunction()
