#include "support/rest_test_server.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace qvo::test {

namespace {

void write_json(const std::filesystem::path& file, const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    const std::filesystem::path tmp = file.string() + ".tmp";
    write_file(tmp, Json::writeString(builder, value));
    std::filesystem::rename(tmp, file);
}

}  // namespace

rest_test_server::rest_test_server(bool tls) {
    script_["routes"] = Json::Value(Json::arrayValue);
    write_json(dir_ / "script.json", script_);
    write_file(dir_ / "requests.jsonl", "");
    if (tls) {
        const std::string command =
            "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost "
            "-addext subjectAltName=DNS:localhost -keyout '" +
            (dir_ / "key.pem").string() + "' -out '" + (dir_ / "cert.pem").string() +
            "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl req failed");
    }
    const std::string script = (dir_ / "script.json").string();
    const std::string log = (dir_ / "requests.jsonl").string();
    const std::string ready = (dir_ / "ready").string();
    const std::string cert = (dir_ / "cert.pem").string();
    const std::string key = (dir_ / "key.pem").string();
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        if (tls)
            execlp("python3", "python3", QVO_REST_TEST_SERVER, "--script", script.c_str(), "--log",
                   log.c_str(), "--ready", ready.c_str(), "--cert", cert.c_str(), "--key",
                   key.c_str(), static_cast<char*>(nullptr));
        else
            execlp("python3", "python3", QVO_REST_TEST_SERVER, "--script", script.c_str(), "--log",
                   log.c_str(), "--ready", ready.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // Wait until the server tells its port (or dies).
    for (;;) {
        const std::string text = read_file(dir_ / "ready");
        if (!text.empty()) {
            port_ = std::stoi(text);
            return;
        }
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("the test server ended before listening");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

rest_test_server::~rest_test_server() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
}

std::string rest_test_server::cert_file() const {
    return (dir_ / "cert.pem").string();
}

void rest_test_server::set_script(const Json::Value& script) {
    script_ = script;
    write_json(dir_ / "script.json", script_);
}

void rest_test_server::route(const std::string& method, const std::string& path,
                             const Json::Value& responses) {
    Json::Value r;
    r["method"] = method;
    r["path"] = path;
    r["responses"] = responses.isArray() ? responses : Json::Value(Json::arrayValue);
    if (!responses.isArray()) r["responses"].append(responses);
    Json::Value& routes = script_["routes"];
    Json::Value kept(Json::arrayValue);
    for (const auto& existing : routes)
        if (!(existing["method"] == r["method"] && existing["path"] == r["path"]))
            kept.append(existing);
    kept.append(r);
    routes = kept;
    write_json(dir_ / "script.json", script_);
}

std::vector<Json::Value> rest_test_server::requests() const {
    std::vector<Json::Value> out;
    std::istringstream lines(read_file(dir_ / "requests.jsonl"));
    std::string line;
    Json::CharReaderBuilder builder;
    while (std::getline(lines, line)) {
        Json::Value v;
        std::string errors;
        std::istringstream in(line);
        if (Json::parseFromStream(builder, in, &v, &errors)) out.push_back(v);
    }
    return out;
}

std::size_t rest_test_server::count(const std::string& method, const std::string& path) const {
    std::size_t n = 0;
    for (const auto& r : requests())
        if (r["method"].asString() == method && r["path"].asString() == path) ++n;
    return n;
}

void rest_test_server::clear_log() {
    write_file(dir_ / "requests.jsonl", "");
}

}  // namespace qvo::test
