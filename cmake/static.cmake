# Static linking of the shipped executable (NIMBO_STATIC=ON).
#
# The provider is started by the host many times per command, so it ships as
# one statically linked executable: no dynamic loader work at start-up (the
# dynamic build maps and relocates about eighty shared libraries of gRPC and
# abseil) and nothing to go missing on the user's machine.
#
# How the link line is made:
#   * Debian's CMake packages describe gRPC, protobuf, OpenSSL, libcurl and
#     zlib as shared libraries. In a NIMBO_STATIC build tree those imported
#     targets are pointed at their static archives, and their dependencies are
#     replaced by one closure taken from `pkg-config --static` for grpc++,
#     protobuf-lite (our messages are generated for the lite runtime;
#     proto/CMakeLists.txt), openssl and libcurl (abseil, re2, c-ares, upb,
#     address_sorting, gpr included). The order is pkg-config's, with each
#     library kept at its last position so every archive still comes after
#     the archives that need it.
#   * Debian's libcurl.a is built with GSSAPI, LDAP and RTMP back-ends. A
#     static Kerberos does not exist in Debian, static LDAP pulls SASL with
#     its database plug-ins and static RTMP pulls GnuTLS, nettle and GMP. We
#     drop those libraries from the closure and link small stand-ins
#     (tfsdk/http/static_link) that fail every call. They are unreachable:
#     the HTTP transport limits every handle to http and https, redirects
#     included, and never enables Negotiate authentication or a proxy.
#     Alternatives considered: building a private libcurl without those
#     back-ends (a second copy of curl to keep patched) and ignoring the
#     unresolved symbols at link time (a call would jump to address zero);
#     stand-ins keep Debian's patched curl and fail safely.
#   * pkg-config misses two links of libcurl's chain: brotlidec needs
#     brotlicommon, and libpsl needs libunistring after it. Both are added at
#     the end, where they follow everything that uses them.
#   * glibc links statically with warnings about getaddrinfo, gethostbyname,
#     getpwuid_r, getservbyname and dlopen: those look up NSS modules at run
#     time. Host names from /etc/hosts and DNS are served by the "files" and
#     "dns" back-ends built into the static libc, which is all the provider
#     needs (it binds and dials numeric loopback addresses and resolves API
#     host names), so the warnings are expected. bench/run checks that a
#     static binary resolves "localhost" and the names in /etc/hosts.
#
# Development and sanitizer trees never include this file and stay dynamic.
# In a static tree every target that links these imported libraries gets the
# archives; such a tree is for the shipped executables (and bench/'s static
# probe), while unit tests belong in a dynamic tree: a test that also loads a
# shared library built against OpenSSL would carry two copies of it.
include_guard(GLOBAL)

find_package(PkgConfig REQUIRED)
pkg_check_modules(NIMBO_STATIC_PC REQUIRED grpc++ protobuf-lite openssl libcurl)

# Back-ends of Debian's libcurl.a that the stand-ins replace.
set(nimbo_static_dropped gssapi_krb5 ldap lber rtmp)
# Missing from pkg-config's closure; self-contained, so last is always right.
set(nimbo_static_appended brotlicommon unistring)

set(libs ${NIMBO_STATIC_PC_STATIC_LIBRARIES})
list(REVERSE libs)
list(REMOVE_DUPLICATES libs) # keeps each library's last position
list(REVERSE libs)
list(REMOVE_ITEM libs ${nimbo_static_dropped} ${nimbo_static_appended})
list(APPEND libs ${nimbo_static_appended})

add_subdirectory(${CMAKE_SOURCE_DIR}/tfsdk/http/static_link
                 ${CMAKE_BINARY_DIR}/tfsdk/http/static_link)

# The whole closure as one link interface; the stand-ins follow libcurl.
set(closure)
foreach(lib ${libs})
  list(APPEND closure -l${lib})
  if(lib STREQUAL "curl")
    list(APPEND closure tfsdk_curl_backend_stubs)
  endif()
endforeach()
add_library(nimbo_static_closure INTERFACE)
target_link_libraries(nimbo_static_closure INTERFACE ${closure} Threads::Threads)

# find_nimbo_static_archive(<var> <name>): the static archive lib<name>.a.
function(find_nimbo_static_archive var name)
  find_library(${var} NAMES lib${name}.a NO_CACHE REQUIRED
               HINTS ${NIMBO_STATIC_PC_STATIC_LIBRARY_DIRS})
  set(${var} ${${var}} PARENT_SCOPE)
endfunction()

# Point an imported library at its archive and its dependencies at the closure.
function(nimbo_use_static_archive target name)
  if(NOT TARGET ${target})
    return()
  endif()
  find_nimbo_static_archive(archive ${name})
  get_target_property(configs ${target} IMPORTED_CONFIGURATIONS)
  if(configs)
    foreach(config ${configs})
      set_property(TARGET ${target} PROPERTY IMPORTED_LOCATION_${config} ${archive})
    endforeach()
  endif()
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION ${archive}
    INTERFACE_LINK_LIBRARIES nimbo_static_closure)
endfunction()

nimbo_use_static_archive(gRPC::grpc++ grpc++)
nimbo_use_static_archive(gRPC::grpc grpc)
nimbo_use_static_archive(gRPC::gpr gpr)
nimbo_use_static_archive(gRPC::address_sorting address_sorting)
nimbo_use_static_archive(gRPC::upb upb)
nimbo_use_static_archive(protobuf::libprotobuf-lite protobuf-lite)
nimbo_use_static_archive(OpenSSL::SSL ssl)
nimbo_use_static_archive(OpenSSL::Crypto crypto)
nimbo_use_static_archive(CURL::libcurl curl)
nimbo_use_static_archive(ZLIB::ZLIB z)

# nimbo_link_static(<target>): link an executable fully statically. Release
# builds are stripped: symbols do not help a static binary's crash output and
# a smaller file is read faster on a cold start.
function(nimbo_link_static target)
  target_link_libraries(${target} PRIVATE nimbo_static_closure)
  target_link_options(${target} PRIVATE -static $<$<CONFIG:Release,MinSizeRel>:-s>)
endfunction()
