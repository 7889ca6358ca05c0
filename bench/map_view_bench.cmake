# The map view benchmark paints the window's world map; it needs the window library.
if(NOT TARGET tarvelin_app)
  set(BENCH_SKIP TRUE)
  return()
endif()
set(BENCH_LIBS tarvelin_app)
