// Plural-Forms expressions: the gettext expression language in the count n, compiled
// into a post-order node list.
//
// Precedence from lowest: ?: (right-associative), ||, &&, == !=, <= >= < >, + -, * / %,
// unary !, primary ( "(" expression ")", n, decimal digits ).  Only spaces and tabs
// separate tokens.  The text comes from user-editable catalogs: compilation fails past
// kMaxDepth levels of tree or nesting, and every operation is defined for every input
// (division by 0 gives 0, INT64_MIN / -1 gives INT64_MIN, wrapping + - * and digits).
#include "naro_l10n.h"

#include <climits>

namespace
{
  std::string_view _Trim (std::string_view s)
  {
    const char* ws = " \t\r\n";
    const size_t b = s.find_first_not_of (ws);
    if (b == std::string_view::npos)
      return { };
    const size_t e = s.find_last_not_of (ws);
    return s.substr (b, e - b + 1);
  }

  // Leading whitespace and a sign, digits up to the first non-digit, saturating.
  int64_t _ReadDecimal (std::string_view s)
  {
    size_t i = 0;
    while (i < s.size () && (s [i] == ' ' || s [i] == '\t' || s [i] == '\r' || s [i] == '\n' ||
                             s [i] == '\v' || s [i] == '\f'))
      ++i;
    bool negative = false;
    if (i < s.size () && (s [i] == '+' || s [i] == '-'))
      negative = (s [i++] == '-');
    int64_t v = 0;
    // (INT64_MAX - 9) / 10 is the largest v for which v * 10 + 9 still fits. Past it v becomes
    // INT64_MAX, which is itself past the limit, so further digits leave it there, and negating it
    // cannot overflow.
    for (; i < s.size () && s [i] >= '0' && s [i] <= '9'; ++i)
      v = (v > (INT64_MAX - 9) / 10) ? INT64_MAX : v * 10 + (s [i] - '0');
    return negative ? -v : v;
  }

  // Signed overflow is undefined but unsigned arithmetic wraps, so the operators compute in
  // uint64_t and come back through here: INT64_MAX + 1 becomes INT64_MIN.
  int64_t _Wrap (uint64_t v) { return static_cast<int64_t> (v); }
}

bool NARO_L10n_PluralExpr::Parse (std::string_view value)
{
  // nplurals is not reset, so a value without that field keeps the earlier count. While root is
  // -1, FormIndex uses n != 1.
  nodes.clear ();
  heights.clear ();
  root = -1;

  std::string_view expression;
  bool             haveExpression = false;
  size_t start = 0;
  while (start <= value.size ())
  {
    size_t end = value.find (';', start);
    if (end == std::string_view::npos)
      end = value.size ();
    const std::string_view part = _Trim (value.substr (start, end - start));
    start = end + 1;

    // The first '=' splits the field, so "plural=n==1" keeps "n==1" whole as its value.
    const size_t eq = part.find ('=');
    if (part.empty () || eq == std::string_view::npos)
      continue;
    const std::string_view name = _Trim (part.substr (0, eq));
    const std::string_view val  = _Trim (part.substr (eq + 1));
    if (name == "nplurals")
    {
      // Clamped before the cast: text without digits reads as 0 and becomes 1, a huge number
      // becomes kMaxNPlurals. FormIndex relies on there being at least one form.
      const int64_t v = _ReadDecimal (val);
      nplurals = static_cast<int32_t> (v < 1 ? 1 : (v > kMaxNPlurals ? kMaxNPlurals : v));
    }
    else if (name == "plural")
    {
      expression     = val;
      haveExpression = true;
    }
  }

  if (!haveExpression || expression.empty ())
    return false;

  // text is a view into value and serves the compile alone; it is cleared below so that no pointer
  // into the caller's string outlives this call.
  text     = expression;
  length   = expression.size ();
  position = 0;
  nesting  = 0;
  const int32_t top = _Expression ();
  _SkipBlanks ();
  // A valid beginning is not enough: for "n 1" the compile returns the node of n with position at
  // 2 and length 3, and the text is rejected.
  const bool ok = (top >= 0 && position == length);
  text = { };
  heights.clear ();
  if (!ok)
  {
    nodes.clear ();
    return false;
  }
  root = top;
  return true;
}

void NARO_L10n_PluralExpr::_SkipBlanks (void)
{
  while (position < length && (text [position] == ' ' || text [position] == '\t'))
    ++position;
}

// Takes token when it is next.  "<", ">" and "!" alone never match before "=".
bool NARO_L10n_PluralExpr::_Take (const char* token)
{
  _SkipBlanks ();
  const std::string_view t (token);
  if (text.substr (position, t.size ()) != t)
    return false;
  if (t.size () == 1 && (t [0] == '<' || t [0] == '>' || t [0] == '!') &&
      position + 1 < length && text [position + 1] == '=')
    return false;
  position += t.size ();
  return true;
}

// A node after its operands; -1 when an operand failed or the tree gets too deep.
int32_t NARO_L10n_PluralExpr::_Node (char op, int32_t a, int32_t b, int32_t c, int64_t value)
{
  int32_t height = 0;
  // heights runs parallel to nodes. A leaf gets 1, an operator one more than its tallest operand:
  // "n % 10 == 1" gives n (1), 10 (1), % (2), 1 (1), == (3).
  for (int32_t child : { a, b, c })
    if (child >= 0 && heights [child] > height)
      height = heights [child];
  // Evaluate recurses once per tree level, so this bounds its stack. nesting alone would not:
  // "n+n+n+..." is built by a loop and grows one level taller with each operator.
  if (height + 1 > kMaxDepth)
    return -1;
  node_s node;
  node.op = op; node.value = value; node.a = a; node.b = b; node.c = c;
  nodes.push_back (node);
  heights.push_back (height + 1);
  return static_cast<int32_t> (nodes.size () - 1);
}

int32_t NARO_L10n_PluralExpr::_Expression (void)
{
  // Nesting bounds the compiler's own recursion ("((((n))))" makes no nodes).
  if (++nesting > kMaxDepth)
    return -1;
  int32_t result = _LogicalOr ();
  if (result >= 0 && _Take ("?"))
  {
    const int32_t then = _Expression ();
    if (then < 0 || !_Take (":"))
      result = -1;
    else
    {
      // The last branch is a full expression again, so "n==0 ? 0 : n==1 ? 1 : 2" groups as n==0 ?
      // 0 : (n==1 ? 1 : 2).
      const int32_t otherwise = _Expression ();
      result = (otherwise < 0) ? -1 : _Node ('?', result, then, otherwise);
    }
  }
  // Given back so that neighbouring groups do not add up. The early return above leaves it raised,
  // but that -1 travels up to Parse, which starts each compile at 0.
  --nesting;
  return result;
}

int32_t NARO_L10n_PluralExpr::_LogicalOr (void)
{
  int32_t left = _LogicalAnd ();
  while (left >= 0 && _Take ("||"))
  {
    const int32_t right = _LogicalAnd ();
    left = (right < 0) ? -1 : _Node ('|', left, right);
  }
  return left;
}

int32_t NARO_L10n_PluralExpr::_LogicalAnd (void)
{
  int32_t left = _Equality ();
  while (left >= 0 && _Take ("&&"))
  {
    const int32_t right = _Equality ();
    left = (right < 0) ? -1 : _Node ('&', left, right);
  }
  return left;
}

int32_t NARO_L10n_PluralExpr::_Equality (void)
{
  int32_t left = _Relational ();
  while (left >= 0)
  {
    char op;
    if      (_Take ("==")) op = '=';
    else if (_Take ("!=")) op = 'x';
    else break;
    const int32_t right = _Relational ();
    left = (right < 0) ? -1 : _Node (op, left, right);
  }
  return left;
}

int32_t NARO_L10n_PluralExpr::_Relational (void)
{
  int32_t left = _Additive ();
  while (left >= 0)
  {
    char op;
    // Two-character operators are tried first and stored as one character, 'l' for <= and 'g' for
    // >=. Comparisons yield 0 or 1 and chain to the left, so "1<n<5" means (1<n)<5 and is 1 for
    // every n.
    if      (_Take ("<=")) op = 'l';
    else if (_Take (">=")) op = 'g';
    else if (_Take ("<"))  op = '<';
    else if (_Take (">"))  op = '>';
    else break;
    const int32_t right = _Additive ();
    left = (right < 0) ? -1 : _Node (op, left, right);
  }
  return left;
}

int32_t NARO_L10n_PluralExpr::_Additive (void)
{
  int32_t left = _Multiplicative ();
  while (left >= 0)
  {
    char op;
    if      (_Take ("+")) op = '+';
    else if (_Take ("-")) op = '-';
    else break;
    const int32_t right = _Multiplicative ();
    left = (right < 0) ? -1 : _Node (op, left, right);
  }
  return left;
}

int32_t NARO_L10n_PluralExpr::_Multiplicative (void)
{
  int32_t left = _Unary ();
  while (left >= 0)
  {
    char op;
    if      (_Take ("*")) op = '*';
    else if (_Take ("/")) op = '/';
    else if (_Take ("%")) op = '%';
    else break;
    const int32_t right = _Unary ();
    left = (right < 0) ? -1 : _Node (op, left, right);
  }
  return left;
}

int32_t NARO_L10n_PluralExpr::_Unary (void)
{
  if (_Take ("!"))
  {
    // A run such as "!!!!n" recurses here without passing through _Expression, so it has to count
    // against the same limit.
    if (++nesting > kMaxDepth)
      return -1;
    const int32_t operand = _Unary ();
    --nesting;
    return (operand < 0) ? -1 : _Node ('!', operand);
  }
  return _Primary ();
}

int32_t NARO_L10n_PluralExpr::_Primary (void)
{
  _SkipBlanks ();
  if (position >= length)
    return -1;
  const char c = text [position];
  if (c == '(')
  {
    ++position;
    const int32_t inner = _Expression ();
    if (inner < 0 || !_Take (")"))
      return -1;
    // Parentheses leave no node; they just decide which index the caller gets as its operand.
    return inner;
  }
  if (c == 'n')
  {
    ++position;
    return _Node ('n', -1);
  }
  if (c >= '0' && c <= '9')
  {
    uint64_t v = 0;
    while (position < length && text [position] >= '0' && text [position] <= '9')
      v = v * 10u + static_cast<uint64_t> (text [position++] - '0');
    return _Node ('#', -1, -1, -1, _Wrap (v));
  }
  return -1;
}

int64_t NARO_L10n_PluralExpr::Evaluate (int32_t index, int64_t n) const
{
  if (index < 0 || index >= static_cast<int32_t> (nodes.size ()))
    return 0;
  const node_s& node = nodes [index];
  switch (node.op)
  {
    case 'n': return n;
    case '#': return node.value;
    case '!': return Evaluate (node.a, n) == 0 ? 1 : 0;
    case '&': return (Evaluate (node.a, n) != 0 && Evaluate (node.b, n) != 0) ? 1 : 0;
    case '|': return (Evaluate (node.a, n) != 0 || Evaluate (node.b, n) != 0) ? 1 : 0;
    case '?': return Evaluate (node.a, n) != 0 ? Evaluate (node.b, n) : Evaluate (node.c, n);
    default:  break;
  }
  const int64_t l = Evaluate (node.a, n);
  const int64_t r = Evaluate (node.b, n);
  switch (node.op)
  {
    case '=': return l == r;
    case 'x': return l != r;
    case '<': return l <  r;
    case '>': return l >  r;
    case 'l': return l <= r;
    case 'g': return l >= r;
    case '+': return _Wrap (static_cast<uint64_t> (l) + static_cast<uint64_t> (r));
    case '-': return _Wrap (static_cast<uint64_t> (l) - static_cast<uint64_t> (r));
    case '*': return _Wrap (static_cast<uint64_t> (l) * static_cast<uint64_t> (r));
    case '/':
      if (r == 0) return 0;
      if (r == -1) return _Wrap (0u - static_cast<uint64_t> (l));  // INT64_MIN / -1 stays INT64_MIN
      return l / r;
    case '%':
      // Any number modulo -1 is 0, and answering it here avoids INT64_MIN % -1, which is undefined
      // in C++.
      if (r == 0 || r == -1) return 0;
      return l % r;
    default: return 0;
  }
}

int32_t NARO_L10n_PluralExpr::FormIndex (int64_t n) const
{
  // With "n==1 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2", 22 gives form 1 (last
  // digit 2, 22 >= 20), while 12 gives form 2 because 12 is neither below 10 nor at least 20.
  const int64_t v = (root >= 0) ? Evaluate (root, n) : (n != 1 ? 1 : 0);
  if (v < 0)
    return 0;
  // Keeps the result within the declared forms whatever the expression yields; with nplurals 1 the
  // fallback rule also ends at form 0.
  if (v > nplurals - 1)
    return nplurals - 1;
  return static_cast<int32_t> (v);
}
