# Stages Melko.app and "Install Melko.app" in BIN_DIR from the built executables
# MELKO and INSTALLER, versioned by `git describe` of SOURCE_DIR; UPDATE_KEY is the
# public key the update swap checks staged bundles against.
execute_process(COMMAND git describe --tags --always --dirty --abbrev=12
  WORKING_DIRECTORY ${SOURCE_DIR} OUTPUT_VARIABLE version OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT version)
  set(version "0.0.0")
endif()
string(REGEX REPLACE "^v" "" version "${version}")

function(write_if_changed path text)
  if(EXISTS ${path})
    file(READ ${path} old)
    if(old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE ${path} "${text}")
endfunction()

function(info_plist path identifier name executable)
  set(text "<?xml version=\"1.0\" encoding=\"UTF-8\"?>
<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">
<plist version=\"1.0\">
<dict>
\t<key>CFBundleIdentifier</key>
\t<string>${identifier}</string>
\t<key>CFBundleName</key>
\t<string>${name}</string>
")
  if(executable)
    string(APPEND text "\t<key>CFBundleExecutable</key>\n\t<string>${executable}</string>\n")
  endif()
  string(APPEND text "\t<key>CFBundleShortVersionString</key>
\t<string>${version}</string>
\t<key>CFBundleVersion</key>
\t<string>${version}</string>
</dict>
</plist>
")
  write_if_changed(${path} "${text}")
endfunction()

set(app ${BIN_DIR}/Melko.app)
file(MAKE_DIRECTORY ${app}/Contents/MacOS ${app}/Contents/Resources)
file(COPY ${MELKO} DESTINATION ${app}/Contents/MacOS)
info_plist(${app}/Contents/Info.plist "app.melko" "Melko" "Melko")
write_if_changed(${app}/Contents/Resources/__init__.py
  "# Melko control-surface remote script (placeholder of this build).\nMELKO_VERSION = \"${version}\"\n")
configure_file(${UPDATE_KEY} ${app}/Contents/Resources/update-signing.pub COPYONLY)
foreach(component vst3 component)
  set(bundle ${app}/Contents/Resources/Melko.${component})
  file(MAKE_DIRECTORY ${bundle}/Contents)
  info_plist(${bundle}/Contents/Info.plist "app.melko.analyzer.${component}" "Melko" "")
endforeach()

set(installer "${BIN_DIR}/Install Melko.app")
file(MAKE_DIRECTORY "${installer}/Contents/MacOS" "${installer}/Contents/Resources")
file(COPY ${INSTALLER} DESTINATION "${installer}/Contents/MacOS")
info_plist("${installer}/Contents/Info.plist" "app.melko.installer" "Install Melko" "Install Melko")
file(COPY ${app} DESTINATION "${installer}/Contents/Resources")
