# Installs the build into PREFIX (emptied first) and checks what landed there.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${errors}")
endif()

set(failures "")
function(expect_file path)
  if(NOT EXISTS ${PREFIX}/${path} OR IS_DIRECTORY ${PREFIX}/${path})
    set(failures "${failures}\n  missing: ${path}" PARENT_SCOPE)
  endif()
endfunction()

set(entries
  ${DATADIR}/applications/${APP_ID}.desktop
  ${DATADIR}/applications/app.quorvel.Widgets.desktop
  ${SYSCONFDIR}/xdg/autostart/app.quorvel.Widgets.desktop)
foreach(path
    ${BINDIR}/quorvel
    ${BINDIR}/quorvel-widgets
    ${EXTENSIONS}/quorvel-script-messages.so
    ${MODULES}/quorvel-readers.so
    ${DATADIR}/icons/hicolor/scalable/apps/${APP_ID}.svg
    ${SYSCONFDIR}/pam.d/quorvel
    ${entries})
  expect_file(${path})
endforeach()

# WebKit loads every module of the extension folder: it holds ours alone.
file(GLOB modules ${PREFIX}/${EXTENSIONS}/*)
list(LENGTH modules count)
if(NOT count EQUAL 1)
  set(failures "${failures}\n  the extension folder holds ${count} files: ${modules}")
endif()

foreach(entry ${entries})
  if(EXISTS ${PREFIX}/${entry})
    execute_process(COMMAND ${VALIDATE} ${PREFIX}/${entry}
                    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT status EQUAL 0 OR NOT out STREQUAL "")
      set(failures "${failures}\n  ${entry} does not validate: ${out}")
    endif()
  endif()
endforeach()

# The entries name programs and the icon that the prefix holds.
file(READ ${PREFIX}/${DATADIR}/applications/${APP_ID}.desktop app_entry)
if(NOT app_entry MATCHES "\nExec=quorvel %u\n" OR NOT app_entry MATCHES "\nIcon=${APP_ID}\n")
  set(failures "${failures}\n  the application entry names another program or icon")
endif()

# The readers' libraries come with their module, opened on first use: the program does not
# load them at start-up.
if(EXISTS ${PREFIX}/${BINDIR}/quorvel)
  execute_process(COMMAND ${READELF} -d ${PREFIX}/${BINDIR}/quorvel OUTPUT_VARIABLE dynamic)
  foreach(library poppler tesseract lept heif tiff)
    if(dynamic MATCHES "NEEDED[^\n]*\\[lib${library}")
      set(failures "${failures}\n  quorvel links lib${library} itself")
    endif()
  endforeach()
endif()

# The installed program starts and reads its command line from there (no window needed).
if(EXISTS ${PREFIX}/${BINDIR}/quorvel)
  execute_process(COMMAND ${PREFIX}/${BINDIR}/quorvel --help
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE errors TIMEOUT 20)
  if(NOT status EQUAL 0 OR NOT out MATCHES "quorvel")
    set(failures "${failures}\n  the installed quorvel --help failed (${status}): ${errors}")
  endif()
endif()

if(NOT failures STREQUAL "")
  message(FATAL_ERROR "the installed tree in ${PREFIX} is incomplete:${failures}")
endif()
file(REMOVE_RECURSE ${PREFIX})
