# The provenance benchmark needs a MaxMind DB reader: without one every lookup fails at once.
if(NOT TARVELIN_WITH_MAXMINDDB)
  set(BENCH_SKIP TRUE)
  return()
endif()
set(BENCH_LIBS tarvelin_export tarvelin_geo tarvelin_analysis_engine)
