// Each function family of the simulated drivers adds its request handlers and state to a card.
#pragma once

namespace orvex::sim {

class SimCard;

void installAnalogInput(SimCard& card);   // sim/analog_input.cpp
void installAnalogOutput(SimCard& card);  // sim/analog_output.cpp
void installDigital(SimCard& card);       // sim/digital.cpp
void installCounters(SimCard& card);      // sim/counters.cpp
void installPorts(SimCard& card);         // sim/ports.cpp: port direction
void installInterrupts(SimCard& card);    // sim/interrupts.cpp: interrupt sources

inline void installFamilies(SimCard& card) {
  installAnalogInput(card);
  installAnalogOutput(card);
  installDigital(card);
  installCounters(card);
  installPorts(card);
  installInterrupts(card);
}

}  // namespace orvex::sim
