// The program's web engine is older than the page's library expects; these
// fill in the few newer built-ins the library calls.
(function () {
  'use strict';
  function define(proto, name, fn) {
    if (proto && !proto[name]) Object.defineProperty(proto, name, { value: fn, writable: true, configurable: true });
  }
  var arrays = [Array.prototype];
  if (typeof Int8Array !== 'undefined') arrays.push(Object.getPrototypeOf(Int8Array.prototype));
  arrays.forEach(function (proto) {
    var typed = proto !== Array.prototype;
    var copy = function (a) { return typed ? a.slice() : Array.prototype.slice.call(a); };
    define(proto, 'toSorted', function (cmp) { return copy(this).sort(cmp); });
    define(proto, 'toReversed', function () { return copy(this).reverse(); });
    define(proto, 'with', function (i, v) {
      var c = copy(this), n = c.length, k = i < 0 ? n + i : i;
      if (k < 0 || k >= n) throw new RangeError('Invalid index');
      c[k] = v;
      return c;
    });
    define(proto, 'findLast', function (f, t) {
      for (var i = this.length - 1; i >= 0; i--) if (f.call(t, this[i], i, this)) return this[i];
      return undefined;
    });
    define(proto, 'findLastIndex', function (f, t) {
      for (var i = this.length - 1; i >= 0; i--) if (f.call(t, this[i], i, this)) return i;
      return -1;
    });
  });
  define(Array.prototype, 'toSpliced', function () {
    var c = Array.prototype.slice.call(this);
    Array.prototype.splice.apply(c, arguments);
    return c;
  });
  if (!Object.groupBy) {
    Object.groupBy = function (items, f) {
      var out = Object.create(null), i = 0;
      for (var it of items) { var k = f(it, i++); (out[k] = out[k] || []).push(it); }
      return out;
    };
  }
  if (!Map.groupBy) {
    Map.groupBy = function (items, f) {
      var out = new Map(), i = 0;
      for (var it of items) { var k = f(it, i++); if (!out.has(k)) out.set(k, []); out.get(k).push(it); }
      return out;
    };
  }
  if (!Promise.withResolvers) {
    Promise.withResolvers = function () {
      var res, rej;
      var p = new Promise(function (a, b) { res = a; rej = b; });
      return { promise: p, resolve: res, reject: rej };
    };
  }
  if (!Array.fromAsync) {
    Array.fromAsync = async function (src, f) {
      var out = [], i = 0;
      for await (var v of src) out.push(f ? await f(v, i++) : v);
      return out;
    };
  }
})();
