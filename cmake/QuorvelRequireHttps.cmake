# Stops the configuration unless every named variable holds an https:// address.
function(quorvel_require_https)
  foreach(name IN LISTS ARGN)
    string(TOLOWER "${${name}}" _value)
    if(NOT _value MATCHES "^https://[^/?#]+")
      message(FATAL_ERROR "A release build needs an https:// address in ${name}")
    endif()
  endforeach()
endfunction()
