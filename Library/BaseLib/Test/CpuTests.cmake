# Tests of the processor routines (on the simulated machine).
quil_test(BaseLibCpuTest
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CpuTest.cpp)
