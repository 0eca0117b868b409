// The stop side of a channel: quiescing (waiting until no request is
// outstanding, draining the record rings meanwhile, then closing the open
// submissions and waiting for the flush ring) and switching the engines off
// (every interrupt masked, the DMA engines reset, every hardware queue
// nudged with 1 at its word 0x64).
//
// What is outstanding and how submissions close belong to the request
// pipeline (pipeline_hooks.h); without it no request can be outstanding and
// the quiesce returns after its closing steps.
//
// While it waits the quiesce runs the channel's service pass itself (the
// worker has stopped by then): requests are issued and finished, and a
// request that never completes fails the channel through the request
// watchdog, which ends the wait.
//
// REQUIRES: a thread below dispatch level that may sleep.
#pragma once

#include "driver/ctrl/nand_dev.h"

namespace qvo::driver {

void channel_quiesce(nand_dev* nd);
void ctrl_engines_off(nand_dev* nd);

}  // namespace qvo::driver
