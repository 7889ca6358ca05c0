# The analysis benchmark needs the interpretation layer only.
set(BENCH_LIBS tarvelin_analysis_engine)
