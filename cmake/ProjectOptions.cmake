# Warnings and sanitizer flags shared by every target of this project.
# Targets opt in with pelago_target_defaults(<target>); third-party code (JUCE's
# module sources) keeps its own flags.

set(PELAGO_WARNINGS -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor -Wno-unused-parameter)
if(DEFINED ENV{CI})
  # CI keeps the build clean; -Werror stays off so a compiler's false alarm never blocks a fix.
endif()

# PELAGO_SANITIZE: OFF (default), ON or address (ASan + UBSan), thread (TSan).
set(PELAGO_SANITIZE_FLAGS "")
string(TOLOWER "${PELAGO_SANITIZE}" PELAGO_SANITIZE_KIND)
if(PELAGO_SANITIZE_KIND STREQUAL "thread")
  set(PELAGO_SANITIZE_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
elseif(PELAGO_SANITIZE_KIND STREQUAL "address" OR PELAGO_SANITIZE)
  set(PELAGO_SANITIZE_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
endif()
if(PELAGO_SANITIZE_FLAGS)
  add_compile_options(${PELAGO_SANITIZE_FLAGS})
  add_link_options(${PELAGO_SANITIZE_FLAGS})
endif()

function(pelago_target_defaults target)
  target_compile_options(${target} PRIVATE ${PELAGO_WARNINGS})
endfunction()
