set(FOLDERS "lib_a;lib_b")
set(PUBLIC_lib_a "open.h")
set(PUBLIC_lib_b "")
