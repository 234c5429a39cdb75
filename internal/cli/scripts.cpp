// The shell completion scripts. Each one asks the program for candidates
// through its hidden request command: "PROGRAM REQUEST WORD..." (the last
// word being the one typed so far) prints one candidate per line, a tab
// before its description, and a last line ":nofiles", ":files" or ":dirs"
// that says whether the shell should complete file or directory names.

#include "cli/command.h"

#include <cctype>
#include <string>

namespace tessellon::cli {

namespace {

// The literal ends at the first closing parenthesis followed directly by a double quote, so the
// script must not contain that pair. For "prog build --type=q" the program is asked with "build"
// and "--type=q"; if it answers "--type=qcow2" and ":nofiles", the mode is "nofiles" and, with "="
// among the word breaks, "--type=" is cut off and "qcow2" is inserted. A lone candidate goes
// straight into the command line, which is why it gets no description.
constexpr std::string_view kBash = R"(# bash completion for @PROGRAM@
# The program answers: "@PROGRAM@ @REQUEST@ WORD..." prints one candidate per
# line (a tab before its description) and then ":files", ":dirs" or ":nofiles".

_@FUNC@_completion()
{
    # Split the line up to the cursor on blanks: COMP_WORDS would also split
    # at "=", and "--name=value" must reach the program whole.
    local line="${COMP_LINE:0:COMP_POINT}"
    local -a words
    read -r -a words <<< "$line"
    if [[ -z $line || $line == *[[:blank:]] ]]; then
        words+=("")
    fi
    (( ${#words[@]} >= 2 )) || return 0
    local cur="${words[${#words[@]}-1]}"

    local -a lines
    mapfile -t lines < <("${words[0]}" @REQUEST@ "${words[@]:1}" 2>/dev/null)
    (( ${#lines[@]} > 0 )) || return 0
    local mode="${lines[${#lines[@]}-1]#:}"
    lines=("${lines[@]:0:${#lines[@]}-1}")

    # Readline replaces only the text after the last "=" of the word.
    local prefix=""
    if [[ $cur == *=* && $COMP_WORDBREAKS == *=* ]]; then
        prefix="${cur%=*}="
    fi

    COMPREPLY=()
    case $mode in
    files|dirs)
        local kind=-f
        [[ $mode == dirs ]] && kind=-d
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen "$kind" -- "${cur#"$prefix"}")
        ;;
    *)
        local -a names descriptions
        local entry i width=0
        for entry in "${lines[@]}"; do
            [[ -n $entry ]] || continue
            names+=("${entry%%$'\t'*}")
            if [[ $entry == *$'\t'* ]]; then
                descriptions+=("${entry#*$'\t'}")
            else
                descriptions+=("")
            fi
        done
        for i in "${!names[@]}"; do
            names[i]="${names[i]#"$prefix"}"
            if (( ${#names[i]} > width )); then width=${#names[i]}; fi
        done
        if (( @DESCRIPTIONS@ && ${#names[@]} > 1 )); then
            # Several candidates are only listed, so each may show what it does.
            for i in "${!names[@]}"; do
                entry="${names[i]}"
                if [[ -n ${descriptions[i]} ]]; then
                    printf -v entry '%-*s  (%s)' "$width" "${names[i]}" "${descriptions[i]}"
                    if [[ -n ${COLUMNS:-} ]] && (( ${#entry} >= COLUMNS )); then
                        entry="${entry:0:COLUMNS-1}"
                    fi
                fi
                COMPREPLY+=("$entry")
            done
        else
            COMPREPLY=("${names[@]}")
        fi
        ;;
    esac
    return 0
}

complete -F _@FUNC@_completion @PROGRAM@
)";

// The "#compdef" tag has to be the very first line, where compinit looks for it, so not even a
// line break may precede it in the literal. Autoloaded, the text is the function's body on its
// first call, and the closing test must run the completion at once; sourced, it only registers.
// The (Q) flags strip shell quoting before the words reach the program.
constexpr std::string_view kZsh = R"(#compdef @PROGRAM@
# zsh completion for @PROGRAM@
# The program answers: "@PROGRAM@ @REQUEST@ WORD..." prints one candidate per
# line (a tab before its description) and then ":files", ":dirs" or ":nofiles".

_@FUNC@() {
  local -a lines candidates
  local mode entry name
  lines=("${(@f)$("${(Q)words[1]}" @REQUEST@ "${(@Q)words[2,CURRENT-1]}" "${(Q)PREFIX}" 2>/dev/null)}")
  mode=${lines[-1]#:}
  lines=("${(@)lines[1,-2]}")
  case $mode in
    files|dirs)
      # The value of "--name=value" starts after the "=".
      [[ $PREFIX == -*=* ]] && compset -P '*='
      if [[ $mode == dirs ]]; then
        _files -/
      else
        _files
      fi
      ;;
    *)
      for entry in "${lines[@]}"; do
        [[ -n $entry ]] || continue
        name=${entry%%$'\t'*}
        # _describe ends a name at its first unescaped colon.
        name=${name//:/\\:}
        if [[ $entry == *$'\t'* ]]; then
          candidates+=("$name:${entry#*$'\t'}")
        else
          candidates+=("$name")
        fi
      done
      (( ${#candidates} )) && _describe -t candidates '@PROGRAM@' candidates
      ;;
  esac
}

if [[ ${zsh_eval_context[-1]} == loadautofunc ]]; then
  _@FUNC@ "$@"
else
  compdef _@FUNC@ @PROGRAM@
fi
)";

// Fish replaces the whole token, so a completed path needs its option put back: for "--out=da" the
// value is "da", 8 - 2 leaves 6 characters, and "--out=" is printed before the path. Candidate
// lines go out unchanged because fish itself reads the text after a tab as the description.
// Erasing earlier completions first keeps a second sourcing from adding the rule twice.
constexpr std::string_view kFish = R"(# fish completion for @PROGRAM@
# The program answers: "@PROGRAM@ @REQUEST@ WORD..." prints one candidate per
# line (a tab before its description) and then ":files", ":dirs" or ":nofiles".

function __@FUNC@_complete
    set -l words (commandline -opc)
    set -l current (commandline -ct)
    set -l program $words[1]
    set -e words[1]
    set -l lines ($program @REQUEST@ $words $current 2>/dev/null)
    test (count $lines) -gt 0; or return
    set -l mode (string replace -r '^:' '' -- $lines[-1])
    set -e lines[-1]
    switch $mode
        case files dirs
            # The value of "--name=value" starts after the "=".
            set -l value (string replace -r '^--[^=]*=' '' -- $current)
            set -l flag (string sub -l (math (string length -- "$current") - (string length -- "$value")) -- "$current")
            set -l paths
            if test $mode = dirs
                set paths (__fish_complete_directories "$value")
            else
                set paths (__fish_complete_path "$value")
            end
            for path in $paths
                printf '%s%s\n' "$flag" "$path"
            end
        case '*'
            printf '%s\n' $lines
    end
end

complete -c @PROGRAM@ -e
complete -c @PROGRAM@ -f -a '(__@FUNC@_complete)'
)";

// The @(...) wrappers keep a single line an array; on a bare string, $lines[-1] would be its last
// character. Clamping the cursor offset keeps Substring in range. The mode line stays in $lines
// and the loop skips it by its colon, so a candidate that starts with a colon is dropped too. The
// name stands in for a missing description because CompletionResult rejects an empty tooltip.
constexpr std::string_view kPowerShell = R"(# PowerShell completion for @PROGRAM@
# The program answers: "@PROGRAM@ @REQUEST@ WORD..." prints one candidate per
# line (a tab before its description) and then ":files", ":dirs" or ":nofiles".

Register-ArgumentCompleter -Native -CommandName '@PROGRAM@' -ScriptBlock {
    param($WordToComplete, $CommandAst, $CursorPosition)

    # The command line up to the cursor, split into words.
    $text = $CommandAst.Extent.Text
    $end = [Math]::Max(0, [Math]::Min($text.Length, $CursorPosition - $CommandAst.Extent.StartOffset))
    $line = $text.Substring(0, $end)
    $words = @(-split $line)
    if ($words.Count -eq 0) { return }
    $program = $words[0]
    $rest = @($words | Select-Object -Skip 1)
    if ($line -match '\s$') { $rest += '' }
    # PowerShell before 7.3 drops empty arguments of programs.
    if ($PSVersionTable.PSVersion -lt [version]'7.3') {
        $rest = @($rest | ForEach-Object { if ($_ -eq '') { '""' } else { $_ } })
    }
    $lines = @(& $program @REQUEST@ @rest 2>$null)
    if ($lines.Count -eq 0) { return }
    $mode = $lines[-1].TrimStart(':')
    # PowerShell completes paths itself when a completer offers nothing.
    if ($mode -eq 'files' -or $mode -eq 'dirs') { return }
    foreach ($entry in $lines) {
        if ($entry -eq '' -or $entry.StartsWith(':')) { continue }
        $name, $description = $entry -split "`t", 2
        if (-not $description) { $description = $name }
        [System.Management.Automation.CompletionResult]::new($name, $name, 'ParameterValue', $description)
    }
}
)";

// A shell identifier made from the program name.
std::string functionName(std::string_view program) {
  std::string name(program);
  for (char& c : name) {
    // The cast is needed because isalnum is undefined for negative values, which a plain char can
    // hold. "my-tool" becomes "my_tool"; a leading digit may stay, since the scripts put an
    // underscore before the name.
    if (std::isalnum(static_cast<unsigned char>(c)) == 0) c = '_';
  }
  return name;
}

void replaceAll(std::string& text, std::string_view token, std::string_view value) {
  // The search resumes behind the inserted value, so a value containing the token is not expanded
  // again. The token must not be empty: find would keep matching and the loop would not end.
  for (std::size_t pos = text.find(token); pos != std::string::npos; pos = text.find(token, pos + value.size())) {
    text.replace(pos, token.size(), value);
  }
}

std::string fillIn(std::string_view script, std::string_view program, std::string_view request) {
  std::string text(script);
  // The passes share one text, so a later pass also sees what an earlier one inserted. The
  // function name has no "@" left in it and cannot form a new token.
  replaceAll(text, "@FUNC@", functionName(program));
  replaceAll(text, "@PROGRAM@", program);
  replaceAll(text, "@REQUEST@", request);
  return text;
}

} // namespace

std::string BashCompletionScript(std::string_view program, std::string_view request, Descriptions descriptions) {
  std::string text = fillIn(kBash, program, request);
  // Only the bash script has this token. It stands in an arithmetic test, so it must become a
  // number: with 0 the test is false and bare names are listed.
  replaceAll(text, "@DESCRIPTIONS@", descriptions == Descriptions::kShown ? "1" : "0");
  return text;
}

std::string ZshCompletionScript(std::string_view program, std::string_view request) {
  return fillIn(kZsh, program, request);
}

std::string FishCompletionScript(std::string_view program, std::string_view request) {
  return fillIn(kFish, program, request);
}

std::string PowerShellCompletionScript(std::string_view program, std::string_view request) {
  // This script registers an unnamed block and has no @FUNC@, so that pass changes nothing here.
  return fillIn(kPowerShell, program, request);
}

} // namespace tessellon::cli
