set(FOLDERS "lib_a;lib_b")
set(PUBLIC_lib_a "open.h;leaks.h")
set(PUBLIC_lib_b "")
