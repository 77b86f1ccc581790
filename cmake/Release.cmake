# What the install and the package carry besides the programs, made from the sources with the
# project's version: the manual pages and the Debian changelog, gzip-compressed as Debian installs
# them (-n: no name or time stamp inside, so the same sources give the same bytes).

# qlm_man_pages(<target> <page.in>...) configures each docs/man/NAME.in (@PROJECT_VERSION@) into
# <build>/man/NAME and compresses it to NAME.gz; the .gz files are listed in QLM_MAN_PAGES.
function(qlm_man_pages target)
  set(outputs)
  foreach(template IN LISTS ARGN)
    get_filename_component(page ${template} NAME_WLE)
    set(out ${CMAKE_BINARY_DIR}/man/${page})
    configure_file(${template} ${out} @ONLY)
    add_custom_command(
      OUTPUT ${out}.gz
      COMMAND gzip -n -9 -k -f ${out}
      DEPENDS ${out}
      COMMENT "Compressing the manual page ${page}"
      VERBATIM)
    list(APPEND outputs ${out}.gz)
  endforeach()
  add_custom_target(${target} ALL DEPENDS ${outputs})
  set(QLM_MAN_PAGES ${outputs} PARENT_SCOPE)
endfunction()

# qlm_debian_changelog(<CHANGELOG.md> <output> <maintainer>) writes the Debian changelog of a
# native package from the user's changelog: every "## X.Y.Z (YYYY-MM-DD)" section is one entry
# and every "- " item one "  * " item, its further lines indented to match; `code` marks are
# dropped. The newest section must be the project's version, so the package never ships a
# changelog that is behind it. The output is compressed to <output>.gz at build time by the
# target qlm_changelog. The newest section's date, as seconds since 1970, is left in
# QLM_RELEASE_EPOCH: the time stamp of everything the package holds.
function(qlm_debian_changelog markdown output maintainer)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${markdown})
  file(READ ${markdown} text)
  # A list splits on ';': keep any in the text as a placeholder until written.
  string(REPLACE ";" "<semicolon>" text "${text}")
  string(REPLACE "`" "" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")

  set(debian "")
  set(entry_end "")
  set(first_version "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^## ([0-9]+\\.[0-9]+\\.[0-9]+) \\(([0-9-]+)\\)$")
      set(version ${CMAKE_MATCH_1})
      execute_process(COMMAND date -u -R -d ${CMAKE_MATCH_2}
                      OUTPUT_VARIABLE date OUTPUT_STRIP_TRAILING_WHITESPACE
                      RESULT_VARIABLE status)
      if(NOT status EQUAL 0)
        message(FATAL_ERROR "${markdown}: ${line}: not a date")
      endif()
      if(first_version STREQUAL "")
        set(first_version ${version})
        execute_process(COMMAND date -u -d ${CMAKE_MATCH_2} +%s
                        OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE)
        set(QLM_RELEASE_EPOCH ${epoch} PARENT_SCOPE)
      endif()
      string(APPEND debian "${entry_end}${PROJECT_NAME} (${version}) unstable; urgency=medium\n\n")
      set(entry_end "\n -- ${maintainer}  ${date}\n\n")
    elseif(line MATCHES "^## ")
      message(FATAL_ERROR "${markdown}: \"${line}\": a section is \"## X.Y.Z (YYYY-MM-DD)\"")
    elseif(line MATCHES "^- (.*)$")
      string(APPEND debian "  * ${CMAKE_MATCH_1}\n")
    elseif(line MATCHES "^  (.+)$" AND NOT entry_end STREQUAL "")
      string(APPEND debian "    ${CMAKE_MATCH_1}\n")
    endif()
  endforeach()
  if(NOT first_version STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR
      "${markdown}: the newest section is \"${first_version}\", the project is ${PROJECT_VERSION}")
  endif()
  string(APPEND debian "${entry_end}")
  string(REPLACE "<semicolon>" ";" debian "${debian}")
  # Copied into place only when it changes, so an unchanged changelog is not compressed again.
  file(WRITE ${output}.new "${debian}")
  configure_file(${output}.new ${output} COPYONLY)
  add_custom_command(
    OUTPUT ${output}.gz
    COMMAND gzip -n -9 -k -f ${output}
    DEPENDS ${output}
    COMMENT "Compressing the Debian changelog"
    VERBATIM)
  add_custom_target(qlm_changelog ALL DEPENDS ${output}.gz)
endfunction()
