#include "lib/qvo_mgmt_server/repository/identities/sqlite_idp_store.h"

#include "lib/qvo_mgmt_server/common/msrv_log.h"
#include "lib/qvo_mgmt_server/repository/dbutil/sqlite/sqlite_util.h"

namespace qvo {

const char* const sqlite_idp_store::schema_script =
    "create table if not exists base_idp (idp_key integer primary key autoincrement, name text, "
    "enabled integer, type integer, temporary integer, modified integer);\n"
    "create table if not exists ldap_idp (idp_key integer primary key, auth_required integer, "
    "lpu_dn text, lpu_pw text, context_prefix text, timelimit integer);\n"
    "create table if not exists idp_precedence (idp_key integer primary key, precedence integer);\n"
    "create table if not exists ldap_to_rolemap (key integer primary key autoincrement, "
    "idp_key integer, rolemap_key integer, precedence integer);\n"
    "create unique index if not exists idx_ldap_to_rolemap_ir on ldap_to_rolemap(idp_key, "
    "rolemap_key);\n"
    "create table if not exists ldap_rolemap (rolemap_key integer primary key autoincrement, "
    "name text, enabled integer, base text, filter text, scope integer, timelimit integer, "
    "roles integer, modified integer);\n"
    "create table if not exists ldap_to_server (key integer primary key autoincrement, "
    "idp_key integer, server_key integer, precedence integer);\n"
    "create unique index if not exists idx_ldap_to_server_is on ldap_to_server(idp_key, "
    "server_key);\n"
    "create table if not exists ldap_server (server_key integer primary key autoincrement, "
    "name text, host text, port integer, use_ssl integer, enabled integer, modified integer);\n"
    "create table internal_user (user_key integer primary key autoincrement, name text, "
    "password text, roles integer, enabled integer, protected integer, hidden integer, "
    "modified integer);\n"
    "create table if not exists ldap_to_namemap (key integer primary key autoincrement, "
    "ldap_key integer, namemap_key integer);\n"
    "create table if not exists ldap_namemap (namemap_key integer primary key autoincrement, "
    "name text, namemap_type integer, modified integer);\n"
    "create table if not exists search_namemap (namemap_key integer primary key, base text, "
    "filter text, scope integer, timelimit integer);\n"
    "create table if not exists token_namemap (namemap_key integer primary key, prefix text, "
    "postfix text);\n";

const char* const sqlite_idp_store::data_script =
    "insert or ignore into base_idp (idp_key, name, enabled, type, temporary, modified) values "
    "(1,\"Internal Identities\",1,1,0,DATETIME('now')); insert or ignore into idp_precedence "
    "(idp_key, precedence) values (1,1); ";

const std::vector<const char*>& sqlite_idp_store::provider_statements() {
    static const std::vector<const char*> statements = {
        "insert into base_idp (name, enabled, type, temporary, modified) values "
        "(?,?,?,?,DATETIME('now'));",
        "select idp_key, enabled, type, strftime('%s',modified) from base_idp where name=?;",
        "select name, enabled, type, strftime('%s',modified) from base_idp where idp_key=?;",
        "update base_idp set name=?, enabled=?, modified=DATETIME('now') where idp_key=?;",
        "delete from base_idp where idp_key=?;",
        "select strftime('%s',modified) from base_idp where idp_key=?;",
        "insert into ldap_idp (idp_key, auth_required, lpu_dn, lpu_pw, context_prefix, timelimit) "
        "values (?,0,NULL,NULL,NULL,0);",
        "update ldap_idp set auth_required=?, lpu_dn=?, lpu_pw=?, context_prefix=?, timelimit=? "
        "where idp_key=?;",
        "delete from ldap_idp where idp_key=?;",
        "update idp_precedence set precedence=? where idp_key=?;",
        "select max(precedence) from idp_precedence;",
        "insert into idp_precedence (idp_key, precedence) values (?,?);",
        "delete from idp_precedence where idp_key=?;",
        "select base.name, base.enabled, strftime('%s',base.modified), ldap.auth_required, "
        "ldap.lpu_dn, ldap.lpu_pw, ldap.context_prefix, ldap.timelimit from base_idp base, "
        "ldap_idp ldap where base.idp_key = ldap.idp_key and base.idp_key=? and base.type=?;",
        "select base.idp_key, base.enabled, strftime('%s',base.modified), ldap.lpu_dn, "
        "ldap.lpu_pw, ldap.context_prefix, ldap.timelimit from base_idp base,ldap_idp ldap where "
        "base.idp_key = ldap.idp_key and base.name=? and base.type=?;",
        "select base.idp_key, base.type from base_idp base, idp_precedence pre where base.idp_key "
        "= pre.idp_key and base.temporary = 0 order by pre.precedence;",
        "delete from ldap_to_rolemap where idp_key=?",
        "delete from ldap_to_server where idp_key=?",
    };
    return statements;
}

sqlite_idp_store::sqlite_idp_store() : logger_(log4cxx::Logger::getLogger("sqlite_idp_store")) {}

sqlite_idp_store::~sqlite_idp_store() {
    statements_.clear();
    if (db_) sqlite3_close(db_);
}

bool sqlite_idp_store::initialize(const std::filesystem::path& root) {
    std::lock_guard<std::mutex> guard(lock_);
    sqlite_util::store_description store{
        "idp", "identities store", 1, std::string(schema_script), std::string(data_script), {}};
    bool created = false;
    path_ = sqlite_util::open_store(logger_, root, store, created, &db_);
    if (!path_) return false;
    for (const char* sql : provider_statements())
        statements_.push_back(std::make_unique<sqlite_prepared_stmt>(logger_, db_, sql));
    return true;
}

bool sqlite_idp_store::backup(const std::filesystem::path& destination_dir) {
    if (!db_) return false;
    return sqlite_util::backup_db(logger_, db_, path_, destination_dir);
}

namespace {
std::mutex instance_lock;
std::shared_ptr<idp_repository> global_idp;
}  // namespace

}  // namespace qvo

#include "lib/qvo_mgmt_server/repository/global_repository_mgr.h"

namespace qvo {

bool idp_repository::initialize(const std::filesystem::path& root, global_repository_mgr* manager) {
    reset_instance();
    auto store = std::make_shared<sqlite_idp_store>();
    store->initialize(root);  // reports its own failure
    {
        std::lock_guard<std::mutex> guard(instance_lock);
        global_idp = store;
    }
    if (manager) manager->add_repository(store);
    return store->is_open();
}

std::shared_ptr<idp_repository> idp_repository::instance() {
    std::lock_guard<std::mutex> guard(instance_lock);
    return global_idp;
}

void idp_repository::reset_instance() {
    std::shared_ptr<idp_repository> old;
    std::lock_guard<std::mutex> guard(instance_lock);
    old.swap(global_idp);
}

}  // namespace qvo
