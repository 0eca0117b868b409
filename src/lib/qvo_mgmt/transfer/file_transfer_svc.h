// The transfer folder ("transfer" in the runtime data directory): the only
// place the agent hands files to a management server from. The service makes
// sure the folder exists, copies files into it, reads a file of it into
// memory, deletes files from it, and (the protocol-buffer form) fills a
// FilePayload message from a file of it.
//
// Names given to the service are plain names of regular files directly in
// the folder: a name with a folder separator, "." or "..", or one that names
// a link or anything but a regular file, is treated as missing.
//
// The process-wide instance is made once under a lock and kept for the run;
// the operations keep no other state and may run on any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace qvo {

class FilePayload;

class file_transfer_svc {
public:
    explicit file_transfer_svc(std::filesystem::path folder) : folder_(std::move(folder)) {}
    virtual ~file_transfer_svc() = default;

    // Makes `service` the process-wide instance and makes its folder when
    // nothing exists there; false (logged) when it cannot be made.
    static bool initialize(std::shared_ptr<file_transfer_svc> service);
    static std::shared_ptr<file_transfer_svc> instance();
    // Test hook and end of run: forgets the process-wide instance.
    static void release_instance();

    std::filesystem::path get_transfer_dir() const { return folder_; }
    bool stream_from_file_to_array(const std::string& name, std::shared_ptr<std::uint8_t[]>& data,
                                   std::uint32_t& size) const;
    bool copy_file_into(const std::filesystem::path& source) const;
    bool remove_transfer_file(const std::string& name) const;

protected:
    // The path of a plain name in the folder, or empty for any other name.
    std::filesystem::path transfer_path(const std::string& name) const;

private:
    std::filesystem::path folder_;
};

class file_transfer_svc_pb : public file_transfer_svc {
public:
    using file_transfer_svc::file_transfer_svc;
    // Fills `payload` from the file `name`; the answer is its success field.
    bool fill_file_payload(const std::string& name, FilePayload& payload) const;
};

// Makes the process-wide protocol-buffer transfer service over the "transfer"
// folder of the process's runtime data directory when there is none; true
// when one existed or was made with its folder.
bool create_file_transfer_svc();

}  // namespace qvo
