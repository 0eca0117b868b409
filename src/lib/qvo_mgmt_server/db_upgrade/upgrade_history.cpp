// The history step of the upgrade: the previous release kept the three
// byte-count series of each history row in megabytes; the current one
// keeps bytes.
#include <utility>
#include <vector>

#include "common/History.pb.h"
#include "lib/qvo_mgmt_server/common/msrv_log.h"
#include "lib/qvo_mgmt_server/db_upgrade/db_upgrade.h"
#include "lib/qvo_mgmt_server/db_upgrade/legacy_store.h"
#include "lib/qvo_mgmt_server/repository/dbutil/sqlite/sqlite_prepared_stmt.h"

namespace qvo {

namespace {

constexpr std::int64_t bytes_per_megabyte = 1000000;
constexpr float bytes_per_megabyte_f = 1000000.0f;

// Scales the datapoints that carry all three byte series; a series shorter
// than the timestamps is left alone past its end.
void scale_byte_counts(AttrHistoryLite& row) {
    for (int i = 0; i < row.timestamp_offset_size(); ++i) {
        if (i >= row.lmbr_value_size()) continue;
        if (i < row.pmbw_value_size())
            row.set_pmbw_value(i, row.pmbw_value(i) * bytes_per_megabyte);
        if (i < row.lmbw_value_size())
            row.set_lmbw_value(i, row.lmbw_value(i) * bytes_per_megabyte_f);
        row.set_lmbr_value(i, row.lmbr_value(i) * bytes_per_megabyte_f);
    }
}

}  // namespace

bool db_upgrade::update_history() {
    MSRV_LOG_INFO(logger_, "Updating history database, this may take a while...");
    legacy_store store(logger_, data_folder() / "history.dat");
    if (!store) {
        MSRV_LOG_INFO(logger_, "Could not update history");
        return false;
    }
    std::vector<std::pair<std::int64_t, AttrHistoryLite>> rows;
    {
        sqlite_prepared_stmt select(logger_, store.db(),
                                    "SELECT pk, datapoints FROM attr_history_oskadim;");
        while (select.step()) {
            int size = 0;
            const auto blob = select.column_blob(1, size);
            AttrHistoryLite row;
            // A row that does not parse keeps its stored bytes.
            if (!row.ParseFromArray(blob.get(), size)) continue;
            scale_byte_counts(row);
            rows.emplace_back(select.column_int64(0), std::move(row));
        }
    }
    {
        legacy_store::transaction rewrite(store);
        sqlite_prepared_stmt update(logger_, store.db(),
                                    "UPDATE attr_history_oskadim SET datapoints = ? WHERE pk = ?;");
        std::string bytes;
        for (const auto& [pk, row] : rows) {
            row.SerializeToString(&bytes);
            update.bind_blob(1, bytes.data(), static_cast<int>(bytes.size()), false);
            update.bind_int64(2, pk);
            update.execute();
        }
    }
    MSRV_LOG_INFO(logger_, "Done updating history database");
    return true;
}

}  // namespace qvo
