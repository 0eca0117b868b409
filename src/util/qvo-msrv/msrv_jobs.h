// The one-shot jobs of the command line; each returns the exit code.
#pragma once

#include <memory>

#include "lib/qvo_mgmt/app/settings_dirs.h"
#include "util/qvo-msrv/msrv_options.h"

namespace qvo {

int print_url_job();
int list_urls_job();
int dump_alert_rules_job(const msrv_run_options& options);
int login_banner_job(const msrv_run_options& options, const settings_dir_helpers& dirs);
int dump_history_job(const msrv_run_options& options);
int create_db_job(const std::shared_ptr<settings_dir_helpers>& dirs);
int sim_history_job();

}  // namespace qvo
