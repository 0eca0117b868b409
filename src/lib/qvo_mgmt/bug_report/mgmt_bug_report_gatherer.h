// The management product's bug-report gatherer ("management"): it runs the
// suite's bug-report utility qvo-bugreport in the temporary folder, moves the
// archive the utility names on its standard output into the report, and adds
// the agent's log folder, its "data" folder and its "agent_keys" folder
// without the access-key files themselves (names ending in ".key" or ".aky").
//
// The utility is looked for in the agent's own folder, then in the absolute
// folders of PATH; never in the current folder, where anyone who can write
// there could plant a program the agent would run.
//
// Every failure is logged (errors also to the event log) and the gathering
// goes on: gather always answers 0.
#pragma once

#include <istream>

#include "lib/qvo_mgmt/bug_report/bug_report_gatherer.h"

namespace qvo {

class mgmt_bug_report_gatherer : public bug_report_gatherer {
public:
    const std::string& name() const override;
    std::uint64_t gather(std::shared_ptr<bug_report_service> service) override;
    void run_qvo_bug_report(const std::shared_ptr<bug_report_service>& service) const;
};

// The first archive name of the utility's kind in `output` ("qvo-bugreport-",
// eight digits, "." or "_", a tag, then extensions; with any leading path),
// each line read logged at debug level; empty when there is none.
std::filesystem::path parse_path_from_bug_report_output(std::istream& output);

}  // namespace qvo
