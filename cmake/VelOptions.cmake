# Shared compile settings: warnings for the project's own targets, sanitizers, static Windows links.
option(VEL_WERROR "Treat warnings as errors in the project's own code" OFF)
option(VEL_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(VEL_FUZZ "Build the libFuzzer targets (clang only)" OFF)

set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

if(VEL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(WIN32)
  # Every DLL and EXE needs only system DLLs.
  add_link_options(-static -static-libgcc -static-libstdc++)
endif()

# Link this into every target of the project's own code.
add_library(vel_warnings INTERFACE)
target_compile_options(vel_warnings INTERFACE
  -Wall -Wextra -Wshadow -Wformat=2 -Wcast-align -Wnon-virtual-dtor -Wold-style-cast
  $<$<BOOL:${VEL_WERROR}>:-Werror>)
# Plain C sources get the subset that applies to C.
add_library(vel_warnings_c INTERFACE)
target_compile_options(vel_warnings_c INTERFACE -Wall -Wextra -Wshadow -Wformat=2
  $<$<BOOL:${VEL_WERROR}>:-Werror>)
