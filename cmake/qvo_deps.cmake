# The project's outside libraries, found once and named as qvo::<name> so that
# every component links them the same way. All come from Debian packages
# (scripts/install-deps).

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(BZip2 REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(Protobuf REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS system thread filesystem regex iostreams date_time
             program_options chrono)

function(qvo_pkg name module)
    pkg_check_modules(${name} REQUIRED IMPORTED_TARGET GLOBAL ${module})
    add_library(qvo::${name} ALIAS PkgConfig::${name})
endfunction()

qvo_pkg(uuid uuid)
qvo_pkg(jsoncpp jsoncpp)
qvo_pkg(log4cxx liblog4cxx)
qvo_pkg(curl libcurl)
qvo_pkg(lz4 liblz4)
qvo_pkg(minizip minizip)
qvo_pkg(archive libarchive)
qvo_pkg(tinyxml tinyxml)
qvo_pkg(ldap ldap)
qvo_pkg(lber lber)
qvo_pkg(sasl2 libsasl2)

# Libraries without a pkg-config file.
function(qvo_plain_library name library header)
    find_library(QVO_${name}_LIBRARY NAMES ${library} REQUIRED)
    find_path(QVO_${name}_INCLUDE NAMES ${header} PATH_SUFFIXES iniparser REQUIRED)
    add_library(qvo::${name} UNKNOWN IMPORTED GLOBAL)
    set_target_properties(qvo::${name} PROPERTIES
        IMPORTED_LOCATION ${QVO_${name}_LIBRARY}
        INTERFACE_INCLUDE_DIRECTORIES ${QVO_${name}_INCLUDE})
endfunction()

qvo_plain_library(iniparser iniparser iniparser.h)
qvo_plain_library(tar tar libtar.h)
