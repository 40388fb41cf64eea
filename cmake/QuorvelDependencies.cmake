# Every external library is found here once, so that areas only name imported targets.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(SQLite3 REQUIRED)

pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0 gobject-2.0 gio-2.0)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
pkg_check_modules(POPPLER_CPP REQUIRED IMPORTED_TARGET poppler-cpp)

if(NOT QUORVEL_HEADLESS_ONLY)
  pkg_check_modules(GTKMM REQUIRED IMPORTED_TARGET gtkmm-4.0)
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkitgtk-6.0)
  pkg_check_modules(EPOXY REQUIRED IMPORTED_TARGET epoxy)
  # gmodule's flags ask every program to export all of its symbols, for GtkBuilder to find
  # signal handlers and types by name. Nothing looks ours up by name; exporting them made the
  # program's symbol tables several times larger, loaded at every start.
  get_target_property(_webkit_link_options PkgConfig::WEBKIT INTERFACE_LINK_OPTIONS)
  if(_webkit_link_options)
    list(REMOVE_ITEM _webkit_link_options "-Wl,--export-dynamic")
    set_target_properties(PkgConfig::WEBKIT PROPERTIES
      INTERFACE_LINK_OPTIONS "${_webkit_link_options}")
  endif()
  pkg_check_modules(WEBKIT_EXTENSION REQUIRED IMPORTED_TARGET webkitgtk-web-process-extension-6.0)
  pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
  find_library(PAM_LIBRARY pam REQUIRED)
endif()
