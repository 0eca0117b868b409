// The command line of qvo-msrv: refused options, help and version.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "msrv_fixture.h"

namespace qvo::test {
namespace {

TEST(msrv_options, refused_values_print_their_message_and_exit_minus_one) {
    msrv_fixture msrv;
    struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"-p", "0"}, "Port must be between 1 and 49151"},
        {{"-p", "49152"}, "Port must be between 1 and 49151"},
        {{"-p", "abc"}, "Port must be between 1 and 49151"},
        {{"-w1234567"}, "Passwords must be at least 8 characters. Aborting..."},
        {{"-m", "vcenter"}, "Unknown mode tag (vcenter). Aborting."},
        {{"-n", "-i"}, "May not use -i in conjunction with -u"},
        {{"-i", "-n"}, "May not use -u in conjunction with -i"},
        {{"--no-such-option"}, "Invalid option ?"},
        {{"-D"}, "Invalid option ?"},
    };
    for (const auto& c : cases) {
        const auto r = msrv.run(c.args);
        EXPECT_EQ(r.exit_code, 255) << c.args.front();
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.args.front() << ": " << r.out;
    }
}

TEST(msrv_options, help_and_version) {
    msrv_fixture msrv;
    auto r = msrv.run({"-hprivate"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("Private Options:"), std::string::npos);
    EXPECT_NE(r.out.find("-h[private], --help[=private]"), std::string::npos);
    r = msrv.run({"-h", "private"});
    EXPECT_EQ(r.out.find("Private Options:"), std::string::npos);
    EXPECT_NE(r.out.find("usage: qvo-msrv [OPTIONS]"), std::string::npos);
    r = msrv.run({"-v"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("Veltrano qvo-msrv utility (4.0.0.0 000000000000)"), std::string::npos);
}

TEST(msrv_options, url_jobs_work_where_the_server_never_ran) {
    msrv_fixture msrv;
    auto r = msrv.run({"-u"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "\n");
    r = msrv.run({"-l"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
}

// Jobs whose parts come with later work refuse with a message and exit 1;
// a malformed argument still gets the job's own message first.
TEST(msrv_options, jobs_of_parts_not_built_refuse_with_a_message) {
    msrv_fixture msrv;
    struct {
        std::vector<std::string> args;
        int exit_code;
        const char* message;
    } cases[] = {
        {{"-Dhost:1234"}, 1, "The attribute history is not part of this build."},
        {{"-Dhost"}, 255, "-D requires an argument in the form <obj_type>:<obj_uuid>"},
        {{"-Dhost:a:b"}, 255, "-D requires an argument in the form <obj_type>:<obj_uuid>"},
        {{"-DNONE:1234"}, 255, "-D requires an argument in the form <obj_type>:<obj_uuid>"},
        {{"-S"}, 1, "The simulated history is not part of this build."},
        {{"--dump-alert-rules", "confluence-page"},
         1,
         "The built-in alert rules are not part of this build."},
        {{"--dump-alert-rules", "wiki"}, 0, "Unsupported dump_alert_rules format: wiki"},
    };
    for (const auto& c : cases) {
        const auto r = msrv.run(c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.args.front() << ": " << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.args.front() << ": " << r.out;
    }
}

std::string file_text(const std::filesystem::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The banner goes between the page's markers as text: markup in it is
// shown, never run.
TEST(msrv_options, login_banner_is_escaped_into_the_page) {
    msrv_fixture msrv;
    const auto base = msrv.runtime().parent_path();
    const auto page = base / "static" / "html" / "index.html";
    std::filesystem::create_directories(page.parent_path());
    const std::string before =
        "<html><!-- begin login banner -->old<!-- end login banner --></html>";
    std::ofstream(page) << before;
    std::ofstream(base / "banner.txt") << "<script>alert(\"x\")</script> & more";
    const auto static_dir = (base / "static").string();

    auto r = msrv.run({"-c", static_dir, "--login-banner", (base / "missing.txt").string()});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_NE(r.out.find("Login banner file '"), std::string::npos) << r.out;
    EXPECT_EQ(file_text(page), before);

    r = msrv.run({"-c", static_dir, "--login-banner", (base / "banner.txt").string()});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(file_text(page),
              "<html><!-- begin login banner -->&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; "
              "&amp; more<!-- end login banner --></html>");

    std::filesystem::remove(page);
    r = msrv.run({"-c", static_dir, "--login-banner", (base / "banner.txt").string()});
    EXPECT_EQ(r.exit_code, 4);
    EXPECT_NE(r.out.find("Updating login banner failed: "), std::string::npos) << r.out;
}

TEST(msrv_options, password_without_the_users_part_is_refused) {
    msrv_fixture msrv;
    const auto r = msrv.run({"-wlong-enough"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find("Cannot set the Admin password."), std::string::npos) << r.out;
}

}  // namespace
}  // namespace qvo::test
