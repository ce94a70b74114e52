# Every outside library is a Debian package; scripts/install-deps.sh installs them.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(ICU 72 REQUIRED COMPONENTS uc i18n data)
find_package(LibXml2 REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED CONFIG)
find_package(Protobuf REQUIRED)
find_package(OpenSSL 3 REQUIRED)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
# Session files: Argon2id and XChaCha20-Poly1305.
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(LIBPQ REQUIRED IMPORTED_TARGET libpq)  # the PostgreSQL token store

# The program's allocator. Detection makes and drops many small objects (findings, the
# phone matcher's strings and regular-expression state); jemalloc serves spreadsheets and
# long DOCX files faster than the C library, with a lower peak, and hands memory back over
# time in a long-running server. Multi-megabyte plain text runs somewhat slower with it
# (bench/detection_speed.md has the figures). Sanitiser and fuzzing builds keep the C
# library's allocator, which their runtimes replace.
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize" OR QUORVEL_BUILD_FUZZ)
  set(_quorvel_jemalloc_default OFF)
else()
  set(_quorvel_jemalloc_default ON)
endif()
option(QUORVEL_JEMALLOC "Link the program and the benchmarks with jemalloc" ${_quorvel_jemalloc_default})
add_library(quorvel_dep_allocator INTERFACE)
if(QUORVEL_JEMALLOC)
  pkg_check_modules(JEMALLOC REQUIRED IMPORTED_TARGET jemalloc)
  target_link_libraries(quorvel_dep_allocator INTERFACE PkgConfig::JEMALLOC)
endif()

find_library(PHONENUMBER_LIB phonenumber REQUIRED)
find_library(GEOCODING_LIB geocoding REQUIRED)
find_path(PHONENUMBER_INCLUDE phonenumbers/phonenumbermatcher.h REQUIRED)
add_library(quorvel_dep_phonenumber INTERFACE)
target_include_directories(quorvel_dep_phonenumber INTERFACE ${PHONENUMBER_INCLUDE})
target_link_libraries(quorvel_dep_phonenumber INTERFACE
  ${PHONENUMBER_LIB} ${GEOCODING_LIB} protobuf::libprotobuf ICU::i18n ICU::uc)

find_library(CLD2_LIB cld2 REQUIRED)
find_path(CLD2_INCLUDE cld2/public/compact_lang_det.h REQUIRED)
add_library(quorvel_dep_cld2 INTERFACE)
target_include_directories(quorvel_dep_cld2 INTERFACE ${CLD2_INCLUDE})
target_link_libraries(quorvel_dep_cld2 INTERFACE ${CLD2_LIB})

if(QUORVEL_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(QUORVEL_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

# PDF: qpdf (structure cleanup, token painting, stream decoding) and MuPDF (text, rendering,
# destructive redaction). Debian ships MuPDF only as static libraries whose dependencies are
# not declared (and mupdf.pc omits harfbuzz), so every one of them is linked explicitly.
find_package(qpdf REQUIRED CONFIG)
find_package(tomlplusplus REQUIRED CONFIG)
find_path(MUPDF_INCLUDE mupdf/fitz.h REQUIRED)
find_library(MUPDF_LIB NAMES libmupdf.a REQUIRED)
find_library(MUPDF_THIRD_LIB NAMES libmupdf-third.a REQUIRED)
set(_quorvel_mupdf_deps)
foreach(_l mujs gumbo openjp2 jbig2dec harfbuzz freetype jpeg z m)
  find_library(MUPDF_DEP_${_l} ${_l} REQUIRED)
  list(APPEND _quorvel_mupdf_deps ${MUPDF_DEP_${_l}})
endforeach()
add_library(quorvel_dep_mupdf INTERFACE)
target_include_directories(quorvel_dep_mupdf INTERFACE ${MUPDF_INCLUDE})
target_link_libraries(quorvel_dep_mupdf INTERFACE ${MUPDF_LIB} ${MUPDF_THIRD_LIB} ${_quorvel_mupdf_deps})
add_library(quorvel_dep_qpdf INTERFACE)
target_link_libraries(quorvel_dep_qpdf INTERFACE qpdf::libqpdf)
target_compile_definitions(quorvel_dep_qpdf INTERFACE POINTERHOLDER_TRANSITION=4)

# The web application's HTTP server (a compiled library: pkg-config carries its -D flags).
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
find_program(MSGFMT_EXECUTABLE msgfmt REQUIRED)

# Model delivery: HTTPS downloads (libcurl) and the one archive reader of the product (libarchive).
find_package(CURL REQUIRED)
find_package(LibArchive REQUIRED)
