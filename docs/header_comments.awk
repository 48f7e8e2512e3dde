# Doxygen input filter for include/*.h.
#
# The headers document each declaration with a plain C comment right above
# it, or a member with a comment after it on the same line. This filter
# hands Doxygen those comments as documentation: "/* " becomes "/** " or,
# after a member, "/**< ". The opening comment that names the header
# becomes the file's documentation. A comment that stands above several
# declarations in a row (varnix_get_string and its typed siblings, the
# legacy readers) becomes the first one's, inside a member group named
# after the declared functions; Doxygen hands the first member's
# documentation to every member of a named group (DISTRIBUTE_GROUP_DOC). Lines are never added or removed, so Doxygen's
# warnings name the header's own line numbers.
{ line[NR] = $0 }

function is_blank(s) { return s ~ /^[ \t]*$/ }

END {
  for (i = 1; i <= NR; i++) {
    s = line[i]
    if (i == 1 && s ~ /^\/\* [A-Za-z0-9_]+\.h - /) {
      sub(/^\/\* /, "/** @file ", s)
      sub(/ - /, " ", s)
      line[i] = s
      continue
    }
    if (s ~ /^[ \t]*\/\* /) {
      sub(/\/\* /, "/** ", s)
      line[i] = s
      start = i
      # Find the end of this comment and the declarations it stands above.
      end = i
      while (end <= NR && line[end] !~ /\*\//) {
        end++
      }
      declarations = 0
      names = ""
      last = end
      for (j = end + 1; j <= NR && !is_blank(line[j]); j++) {
        if (line[j] ~ /^VARNIX_EXPORT / && match(line[j], /[A-Za-z_][A-Za-z0-9_]*\(/)) {
          declarations++
          names = names (declarations > 1 ? ", " : "") substr(line[j], RSTART, RLENGTH - 1)
        }
        last = j
      }
      if (declarations >= 2) {
        line[start] = "/** @name " names " */ /*@{*/ " line[start]
        line[last] = line[last] " /*@}*/"
      }
      i = end
      continue
    }
    position = index(s, "/* ")
    if (position > 1 && substr(s, 1, position - 1) !~ /^[ \t]*$/) {
      line[i] = substr(s, 1, position - 1) "/**< " substr(s, position + 3)
    }
  }
  for (i = 1; i <= NR; i++) {
    print line[i]
  }
}
