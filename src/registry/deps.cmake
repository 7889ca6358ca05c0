# Third-party libraries of the registry, PRIVATE so that their headers stay inside it:
# libcurl for the RDAP requests and the port-43 connection, c-ares for the DNS TXT queries.
find_package(CURL REQUIRED)
pkg_check_modules(CARES REQUIRED IMPORTED_TARGET libcares)
target_link_libraries(tarvelin_registry PRIVATE CURL::libcurl PkgConfig::CARES)
