# The tool's sources but its main and its platform's card listing: one list for the tool and for
# the fuzz target that runs its plot and convert.
set(ORVEX_TOOL_COMMON_SOURCES "")
foreach(
  source
  names.cpp
  globals.cpp
  card.cpp
  hints.cpp
  stream.cpp
  stream_writer.cpp
  library.cpp
  trace.cpp
  cards.cpp
  plot.cpp
  samplefile.cpp
  hdf5file.cpp
  convert.cpp
  ai.cpp
  ao.cpp
  counters.cpp
  ports.cpp
  digital.cpp
  interrupts.cpp)
  list(APPEND ORVEX_TOOL_COMMON_SOURCES ${CMAKE_CURRENT_LIST_DIR}/${source})
endforeach()
