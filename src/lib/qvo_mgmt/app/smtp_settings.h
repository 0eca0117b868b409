// The agent's outgoing-mail settings, built from the "smtp-settings" element
// of its configuration file:
//   <smtp-settings>
//     <sender><name/><email/></sender>
//     <server><hostname/><port/><use-ssl/></server>
//     <auth><username/><password/></auth>
//   </smtp-settings>
// A text field is null when its element is absent or has no text, never an
// empty string. Port 25 and SSL on unless the file says otherwise. The
// password is kept as the file has it and is never logged.
//
// Never changed after construction; shared read-only between threads.
#pragma once

#include <memory>
#include <string>

class TiXmlElement;

namespace qvo {

class smtp_settings {
public:
    // Reads what it can; whatever cannot be read keeps its default.
    explicit smtp_settings(const TiXmlElement& element);
    virtual ~smtp_settings() = default;
    smtp_settings(const smtp_settings&) = delete;
    smtp_settings& operator=(const smtp_settings&) = delete;

    std::shared_ptr<std::string> sender_name() const { return sender_name_; }
    std::shared_ptr<std::string> sender_email() const { return sender_email_; }
    std::shared_ptr<std::string> server_hostname() const { return server_hostname_; }
    int server_port() const { return server_port_; }
    bool use_ssl() const { return use_ssl_; }
    std::shared_ptr<std::string> auth_username() const { return auth_username_; }
    std::shared_ptr<std::string> auth_password() const { return auth_password_; }

private:
    std::shared_ptr<std::string> sender_name_;
    std::shared_ptr<std::string> sender_email_;
    std::shared_ptr<std::string> server_hostname_;
    int server_port_ = 25;
    bool use_ssl_ = true;
    std::shared_ptr<std::string> auth_username_;
    std::shared_ptr<std::string> auth_password_;
};

}  // namespace qvo
