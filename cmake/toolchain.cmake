# Faster builds when the tools are present: ccache for compiles, mold for links.
# A launcher given on the command line (-DCMAKE_CXX_COMPILER_LAUNCHER=..., e.g. one that times
# each compile) takes the place of ccache.
find_program(ORV_CCACHE ccache)
if(ORV_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(CMAKE_C_COMPILER_LAUNCHER ${ORV_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${ORV_CCACHE})
endif()
find_program(ORV_MOLD mold)
if(ORV_MOLD)
  add_link_options(-fuse-ld=mold)
endif()
add_compile_options(-Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)

# Sanitizer builds (scripts/test sanitize): -DORV_SANITIZE=address,undefined or thread. Kept
# cheap: the build type's optimisation stays, frame pointers for readable reports, and any
# finding ends the test that made it.
set(ORV_SANITIZE "" CACHE STRING "Sanitizers to build with: address,undefined or thread")
if(ORV_SANITIZE)
  add_compile_options(-fsanitize=${ORV_SANITIZE} -fno-omit-frame-pointer
                      -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${ORV_SANITIZE})
  if(ORV_SANITIZE MATCHES "thread" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC warns (-Wtsan) at every fence it inlines, as ThreadSanitizer does not model fences on
    # their own. Nearly all come from Boost.Asio: the fenced block around each completion
    # handler's call (std_fenced_block) and the acquire fence after its reference counts fall
    # to zero (ref_count_down), once per handler type, some 1,900 warnings over the build. The
    # handler's hand-over is already ordered by the scheduler's mutex, and the counts by their
    # own atomic operations, which the sanitizer does see. Our own code has three: the StatsD
    # sink's sleep/wake pair, the read of SQLite's WAL index and the read-ahead pools' reuse of a
    # read whose count fell to one. A fence the sanitizer ignores can only make it see less order
    # than there is, so it may report a race that is none but never hides one: the warning tells
    # nothing a run would not.
    add_compile_options(-Wno-tsan)
  endif()
endif()
