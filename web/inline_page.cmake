# Makes the page one file: the stylesheet and scripts index.html names are
# put inside it, so that a browser fetches the page on one connection and
# then opens its WebSocket (a caller's address may hold only a few
# connections at once).  Run as: cmake -DPAGE=... -DMODULES=... -DOUT=... -P
file(READ ${PAGE} page)
foreach(pair
    "xterm.css|@xterm/xterm/css/xterm.css"
    "xterm.js|@xterm/xterm/lib/xterm.js"
    "addon-attach.js|@xterm/addon-attach/lib/addon-attach.js"
    "addon-fit.js|@xterm/addon-fit/lib/addon-fit.js")
  string(REPLACE "|" ";" parts "${pair}")
  list(GET parts 0 name)
  list(GET parts 1 path)
  file(READ ${MODULES}/${path} content)
  # A source map is no part of the page.
  string(REGEX REPLACE "\n//# sourceMappingURL=[^\n]*" "" content "${content}")
  string(TOLOWER "${content}" lowered)
  foreach(closing "</script" "</style")
    string(FIND "${lowered}" "${closing}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "${path} holds '${closing}' and cannot go inside the page")
    endif()
  endforeach()
  if(name MATCHES "\\.css$")
    set(tag "<link rel=\"stylesheet\" href=\"${name}\">")
    set(inlined "<style>\n${content}\n</style>")
  else()
    set(tag "<script src=\"${name}\"></script>")
    set(inlined "<script>\n${content}\n</script>")
  endif()
  string(FIND "${page}" "${tag}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${PAGE} does not load ${name} as ${tag}")
  endif()
  string(REPLACE "${tag}" "${inlined}" page "${page}")
endforeach()
file(WRITE ${OUT} "${page}")
