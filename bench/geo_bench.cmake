# The GeoIP benchmark compares the engine with a plain loop over libmaxminddb itself.
if(NOT TARVELIN_WITH_MAXMINDDB)
  set(BENCH_SKIP TRUE)
  return()
endif()
pkg_check_modules(BENCH_MAXMINDDB REQUIRED IMPORTED_TARGET libmaxminddb)
set(BENCH_LIBS tarvelin_geo)
set(BENCH_EXTRA_LIBS PkgConfig::BENCH_MAXMINDDB)
