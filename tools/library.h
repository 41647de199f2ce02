// The library the tool calls: the one it was linked with, or the simulated library loaded by name
// at run time (`orvex --simulated`). Every exported call is reached through one table of
// pointers, so that the subcommands' code is the same either way: inside namespace orvex::tool a
// name such as AI_ReadChannel is a reference to the table's pointer, which hides the linked
// function of the same name.
#pragma once

#include <string>

#include "orvex-io-sim.h"
#include "orvex-io.h"

// Every exported call of orvex-io.h, once. The build compares this list with the DLL's .def file.
// clang-format off
#define ORVEX_TOOL_CALLS(X) \
  X(AI_AsyncCheck) \
  X(AI_AsyncClear) \
  X(AI_AsyncDblBufferHalfReady) \
  X(AI_AsyncDblBufferMode) \
  X(AI_AsyncDblBufferTransfer) \
  X(AI_ContReadChannel) \
  X(AI_ContReadChannelToFile) \
  X(AI_ContReadMultiChannels) \
  X(AI_ContReadMultiChannelsToFile) \
  X(AI_ContScanChannels) \
  X(AI_ContScanChannelsToFile) \
  X(AI_ContStatus) \
  X(AI_ContVScale) \
  X(AI_GetEvent) \
  X(AI_GetView) \
  X(AI_InitialMemoryAllocated) \
  X(AI_K710_Config) \
  X(AI_K720_Config) \
  X(AI_K730_Config) \
  X(AI_K740_Config) \
  X(AI_K780_Config) \
  X(AI_K850_Config) \
  X(AI_ReadChannel) \
  X(AI_VReadChannel) \
  X(AI_VScale) \
  X(AO_G410A_Config) \
  X(AO_G420A_Config) \
  X(AO_GetEvent) \
  X(AO_K710_Config) \
  X(AO_K720_Config) \
  X(AO_VScale) \
  X(AO_VWriteChannel) \
  X(AO_WriteChannel) \
  X(CTR_J610_CK1_Config) \
  X(CTR_J610_ClkSrc_Config) \
  X(CTR_J610_Debounce_Config) \
  X(CTR_Read) \
  X(CTR_Reset) \
  X(CTR_Setup) \
  X(DIO_INT1_EventMessage) \
  X(DIO_INT2_EventMessage) \
  X(DIO_PortConfig) \
  X(DIO_SetDualInterrupt) \
  X(DI_AsyncCheck) \
  X(DI_AsyncClear) \
  X(DI_AsyncDblBufferHalfReady) \
  X(DI_AsyncDblBufferMode) \
  X(DI_AsyncDblBufferTransfer) \
  X(DI_ContReadPort) \
  X(DI_ContReadPortToFile) \
  X(DI_ContStatus) \
  X(DI_GetEvent) \
  X(DI_GetView) \
  X(DI_H510_Config) \
  X(DI_H560A_Config) \
  X(DI_H560B_Config) \
  X(DI_InitialMemoryAllocated) \
  X(DI_ReadLine) \
  X(DI_ReadPort) \
  X(DO_AsyncCheck) \
  X(DO_AsyncClear) \
  X(DO_AsyncDblBufferMode) \
  X(DO_ContStatus) \
  X(DO_ContWritePort) \
  X(DO_GetEvent) \
  X(DO_GetView) \
  X(DO_H510_Config) \
  X(DO_H560A_Config) \
  X(DO_H560B_Config) \
  X(DO_InitialMemoryAllocated) \
  X(DO_PGStart) \
  X(DO_PGStop) \
  X(DO_ReadLine) \
  X(DO_ReadPort) \
  X(DO_WriteLine) \
  X(DO_WritePort) \
  X(EDO_K710_Config) \
  X(Register_Card) \
  X(Release_Card)
// clang-format on

namespace orvex::tool {

struct Library {
// NOLINTNEXTLINE(bugprone-macro-parentheses): a name, not an expression
#define ORVEX_TOOL_POINTER(name) decltype(&::name) name = &::name;
  ORVEX_TOOL_CALLS(ORVEX_TOOL_POINTER)
#undef ORVEX_TOOL_POINTER
  // The simulated library's own call (orvex-io-sim.h): set once that library is loaded and
  // exports it, null for the linked library.
  decltype(&::SIM_DescribeCard) simDescribeCard = nullptr;
};

// The table in use: the linked library until loadSimulatedLibrary() succeeds.
Library& library();

// The simulated library's file name on this system.
const char* simulatedLibraryName();

// Loads the simulated library (beside the program, one folder up as in the build tree, then by
// name on the system's search path) and points the table at its calls. A non-empty `config`
// names its configuration file (ORVEX_SIM_CONFIG). False, with `error` set, when it cannot be
// loaded or lacks a call; the table is then unchanged.
bool loadSimulatedLibrary(const std::string& config, std::string& error);

// NOLINTNEXTLINE(bugprone-macro-parentheses): a name, not an expression
#define ORVEX_TOOL_ALIAS(name) inline decltype(&::name)& name = library().name;
ORVEX_TOOL_CALLS(ORVEX_TOOL_ALIAS)
#undef ORVEX_TOOL_ALIAS

}  // namespace orvex::tool
