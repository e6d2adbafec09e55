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
endif()
