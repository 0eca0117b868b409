// A simulated card on a driven clock, with verbs to bring it up through the
// driver's controller code and to read the driver's messages.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "driver/ctrl/ctrl_bringup.h"
#include "driver/ctrl/ctrl_params.h"
#include "driver/support/ctrl_regs_sim.h"
#include "platform/card/card_description.h"
#include "platform/card/sim_card.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/event_trace.h"

namespace qvo::driver::test {

struct card_under_test : ::testing::Test {
    card_under_test()
    {
        qvo::kernel::clock_drive_for_test(true);
        qvo::kernel::trace_capture_clear_for_test();
        ctrl_params_current() = ctrl_params{};
    }
    ~card_under_test() override
    {
        if (ctrl)
            ctrl_release(ctrl);
        qvo::kernel::clock_drive_for_test(false);
    }

    // A new card in place of the last one (which goes first: two cards
    // never share one media folder).
    void make_card(qvo::card::card_description d = {})
    {
        card.reset();
        card = std::make_shared<qvo::card::sim_card>(std::move(d));
        regs = ctrl_regs_over_function(card.get());
    }
    void make_card_with(const std::string& fault)
    {
        qvo::card::card_description d;
        qvo::card::apply_fault_script(d, fault);
        make_card(std::move(d));
    }
    int configure()
    {
        if (!card)
            make_card();
        return ctrl_configure(card->location().c_str(), regs, &ctrl);
    }
    pipeline_dev* pd() { return ctrl->pipeline; }
    nand_dev* nd() { return &ctrl->pipeline->nand; }

    // True when some captured message contains `text`.
    static bool logged(const std::string& text)
    {
        for (const auto& r : qvo::kernel::trace_capture_for_test())
            if (r.text.find(text) != std::string::npos)
                return true;
        return false;
    }

    std::shared_ptr<qvo::card::sim_card> card;
    ctrl_regs regs;
    ctrl_record* ctrl = nullptr;
};

}  // namespace qvo::driver::test
