# The same hardening for every build, whatever makes it (a preset, a bare
# cmake, CPack, scripts/package): what Debian's hardening=+all gives and a
# little more, as far as each toolchain can.
#   - the stack protector (strong) and, on Linux, stack clash protection;
#   - fortified C library calls (_FORTIFY_SOURCE=3; 2 where the C library
#     is older than 2.34) in optimized builds, which it needs; not with the
#     sanitizers, which check the same calls themselves;
#   - control-flow protection (IBT and shadow stacks) on x86-64 Linux;
#   - ELF: a position-independent program (static-pie for a static one,
#     where the toolchain has it), read-only relocations bound at start
#     (full RELRO, BIND_NOW);
#   - Windows: ASLR with high entropy where 64-bit, and DEP.
# scripts/hardening reads the programs and says what each has.
include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckPIESupported)

option(VARNOK_HARDEN "Build every program hardened (cmake/hardening.cmake)" ON)
if(NOT VARNOK_HARDEN OR MSVC)
  return()
endif()

add_compile_options(-fstack-protector-strong)
if(NOT VARNOK_SANITIZE AND NOT VARNOK_FUZZ)
  # glibc 2.34 and later know level 3; the older ones give level 2 with it
  # all the same, MinGW's runtime with its own checks.
  # Undefined first where a compiler defines it itself; both as options, so
  # that they come in this order.
  add_compile_options(-U_FORTIFY_SOURCE
                      $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-D_FORTIFY_SOURCE=3>)
endif()

if(WIN32)
  # The stack protector's runtime, linked in: varnok.exe needs no DLL of
  # MinGW's.
  add_link_options(-fstack-protector-strong -Wl,--dynamicbase -Wl,--nxcompat)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    add_link_options(-Wl,--high-entropy-va)
  endif()
  return()
endif()

add_compile_options(-fstack-clash-protection)
check_cxx_compiler_flag(-fcf-protection=full VARNOK_HAS_CF_PROTECTION)
if(VARNOK_HAS_CF_PROTECTION AND CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  add_compile_options(-fcf-protection=full)
endif()
add_link_options(-Wl,-z,relro -Wl,-z,now)

if(NOT VARNOK_STATIC)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  check_pie_supported()
else()
  # A static program can be position-independent too where the C library
  # comes with the start-up code for it (rcrt1.o).
  set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie)
  check_cxx_source_compiles("int main() { return 0; }" VARNOK_HAS_STATIC_PIE)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  if(VARNOK_HAS_STATIC_PIE)
    # CMake's own PIE link flag would make it a dynamic program.
    add_compile_options(-fPIE)
    set(VARNOK_STATIC_LINK -static-pie)
  endif()
endif()
