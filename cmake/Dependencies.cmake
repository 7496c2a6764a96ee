# Everything comes from Debian packages installed by scripts/setup.sh.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n data)
find_package(CURL REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
pkg_check_modules(CARES REQUIRED IMPORTED_TARGET libcares)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(LIBPSL REQUIRED IMPORTED_TARGET libpsl)
find_package(EXPAT REQUIRED)
# Attachment text for the local API: PDF text layers, and the archives of .docx and .odt files.
pkg_check_modules(POPPLER_CPP REQUIRED IMPORTED_TARGET poppler-cpp)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
# The bridge starts the application through its desktop entry.
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-unix-2.0)

# Standalone Asio is header-only; keep it out of widely included headers (it is heavy).
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(kestovar_asio INTERFACE)
target_include_directories(kestovar_asio SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
# Asio chooses aligned_alloc or operator new by what was included before it; pin one choice so
# every file of a program allocates and frees its handlers alike.
target_compile_definitions(kestovar_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED ASIO_DISABLE_STD_ALIGNED_ALLOC)
target_link_libraries(kestovar_asio INTERFACE Threads::Threads OpenSSL::SSL OpenSSL::Crypto)
# This Asio (1.24) finds co_await under clang only in the Coroutines TS (<experimental/coroutine>),
# which the standard library no longer has; clang 17 and later have the C++20 coroutines it finds
# under GCC.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 17)
  target_compile_definitions(kestovar_asio INTERFACE ASIO_HAS_CO_AWAIT=1 ASIO_HAS_STD_COROUTINE=1)
endif()

if(KESTOVAR_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(KESTOVAR_BENCH)
  find_package(benchmark REQUIRED)
endif()

# llhttp: the HTTP/1.1 parser of the local API server, compiled from the C sources of Debian's
# node-llhttp (installed, or unpacked into /opt/node-llhttp by scripts/setup.sh).
find_path(LLHTTP_SOURCE_DIR llhttp.c PATHS /usr/share/llhttp /opt/node-llhttp/usr/share/llhttp NO_DEFAULT_PATH)
find_path(LLHTTP_INCLUDE_DIR llhttp.h
  PATHS /usr/share/include/llhttp /opt/node-llhttp/usr/share/include/llhttp NO_DEFAULT_PATH)
if(NOT LLHTTP_SOURCE_DIR OR NOT LLHTTP_INCLUDE_DIR)
  message(FATAL_ERROR "llhttp sources not found: run scripts/setup.sh")
endif()
add_library(kestovar_llhttp STATIC
  ${LLHTTP_SOURCE_DIR}/llhttp.c ${LLHTTP_SOURCE_DIR}/api.c ${LLHTTP_SOURCE_DIR}/http.c)
set_target_properties(kestovar_llhttp PROPERTIES C_STANDARD 99 UNITY_BUILD OFF POSITION_INDEPENDENT_CODE ON)
target_include_directories(kestovar_llhttp SYSTEM PUBLIC ${LLHTTP_INCLUDE_DIR})
# Generated code: its warnings are not ours to mend.
target_compile_options(kestovar_llhttp PRIVATE -w)
