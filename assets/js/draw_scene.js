// Drawing the window's records: radars with their range rings, launch points,
// the flight path and routes (the selected one highlighted), trajectories,
// places, obstacles and drawn shapes. Names are label text.
window.__ZEF.withViewer(function (Z, C, viewer) {
  'use strict';
  var ZEF = window.ZEF;
  var D = Z.drawable;

  // Sources of the window's records, whose drawings change only when drawn again.
  var STILL = { scene: true, shapes: true, places: true, obstacles: true };
  function source(name) {
    Z.sources = Z.sources || {};
    if (!Z.sources[name]) {
      Z.sources[name] = new C.CustomDataSource(name);
      var added = viewer.dataSources.add(Z.sources[name]);
      // The displays are made as the collection takes the source in, after this call.
      if (STILL[name]) Promise.resolve(added).then(function (ds) { Z.stillDisplays(ds); });
    }
    return Z.sources[name];
  }
  Z.source = source;

  // ---- one entity per id in each source ---------------------------------
  // A drawing pass names every entity it wants (records by their ids, the
  // rest by their place in the pass). An id that is already there is
  // restyled in place, a new one is added, and the ids the pass did not name
  // are removed afterwards; two records with the same id give one entity.
  var GRAPHICS = ['point', 'billboard', 'label', 'polyline', 'polygon', 'ellipse'];
  var TAGS = ['zefKind', 'zefIndex', 'zefRecord', 'zefRoute', 'zefFeatureId', 'zefPending',
    'zefTeshisKaynak', 'zefBoya'];
  // The record an entity stands for, by its client id ('' for none): a single
  // record's drawing replaces its own entities only.
  function cidOf(rec) {
    if (!rec || typeof rec !== 'object') return '';
    var c = rec._meta && typeof rec._meta === 'object' ? rec._meta.client_id : undefined;
    if ((c === undefined || c === null || c === '') && rec.teshis_kaynak && typeof rec.teshis_kaynak === 'object')
      c = rec.teshis_kaynak.client_id;
    return c === undefined || c === null ? '' : Z.text(c);
  }
  Z.cidOf = cidOf;
  // `only`: the pass draws that one record again; the rest of the source stays.
  // Its entities are restyled in place by id: in one batch a removal and an
  // addition of the same id leave the collection's displays on the old entity.
  function drawPass(ds, draw, only) {
    var mine = null;
    if (only !== undefined) {
      mine = {};
      ds.entities.values.forEach(function (e) { if (e.zefCid === only) mine[e.id] = true; });
    }
    ds.entities.suspendEvents();
    ds.zefPass = { seen: {}, serial: 0, cid: only === undefined ? '' : only, only: only, mine: mine };
    try {
      draw();
      D.dropLeftOut(ds);
    } finally {
      var seen = ds.zefPass.seen;
      if (mine) {
        Object.keys(mine).forEach(function (id) { if (!seen[id]) leave(ds, ds.entities.getById(id)); });
        claimLeaving(ds);
      } else {
        ds.entities.values.slice().forEach(function (e) { if (!seen[e.id]) leave(ds, e, true); });
        groundDrawn(ds);
      }
      ds.zefPass = null;
      ds.entities.resumeEvents();
    }
    if (!mine) Z.drawingBegun();
    return ds.entities.values.length;
  }
  Z.drawPass = drawPass;
  function put(ds, spec, tags) {
    var pass = ds.zefPass;
    var id = spec.id !== undefined && spec.id !== null ? Z.text(spec.id)
      : ds.name + ':' + (pass.mine ? pass.only + ':' : '') + (pass.serial++);
    // An id by place in the list that another record holds since a removal.
    if (pass.mine && !pass.mine[id] && ds.entities.getById(id)) id = id + '@' + pass.only;
    if (pass.seen[id]) {
      console.warn('[Scene] ' + ds.name + ': second record with id ' + id + ' not drawn');
      return null;
    }
    pass.seen[id] = true;
    return restyle(ds, ds.entities.getById(id), id, spec, tags);
  }
  function restyle(ds, e, id, spec, tags) {
    if (e) {
      GRAPHICS.forEach(function (k) { e[k] = spec[k]; });
      e.position = spec.position;
      e.name = spec.name;
      TAGS.forEach(function (k) { delete e[k]; });
      // A reused entity may stand for another object now: its key is set again by its drawing.
      if (e.zefTeshisKey) ZEF.APP6.kaydet(e, null);
    } else {
      spec.id = id;
      e = ds.entities.add(spec);
    }
    if (tags) Object.keys(tags).forEach(function (k) { e[k] = tags[k]; });
    e.zefCid = ds.zefPass.cid;
    return e;
  }

  // ---- the ground's batches ---------------------------------------------
  // Lines and areas on the ground (radars' rings, shapes' areas and outlines)
  // are drawn in Cesium's own batches, one per colour (areas: per set that do
  // not overlap): a few draw commands for thousands of records. A batch is
  // built again whole when one of its members changes, so a record drawn
  // alone (a colleague's change) leaves it as it is: the record's new ground
  // parts go to a small batch of their own, FRESH records at most to one, and
  // its old parts stay in the large batch, hidden. Once FRESH_MAX parts wait
  // so, or none came for FOLD_QUIET_MS, they are folded back, so a stream of
  // changes pays a rebuild once in FRESH_MAX. A large batch holds about
  // BASE_POINTS points (a few for a whole project) and a fold builds one at a
  // time, the next once it is drawn: the software GL keeps the memory of the
  // old and the new batch at their highest (a batch of every ring was 300 MB).
  // Whichever entity draws a part next is kept hidden until its batch is
  // built, and the one that drew it before is hidden in the same pass, so the
  // part is drawn once in every frame (`swapTo`). Nothing is drawn for the
  // 3D-tile pass: the globe has no tile sets.
  var FRESH = 8, FRESH_MAX = 32, FOLD_QUIET_MS = 30000, SWAP_LATEST_MS = 60000;
  var BASE_POINTS = 12000, FRESH_Z = 1000;
  var HIDDEN = new C.Entity({ id: 'zef_ground_hidden', show: false });
  function ground(ds) {
    return ds.zefGround || (ds.zefGround = { live: {}, gone: {}, moving: {}, leaving: {}, n: 0, serial: 0, timer: null, soon: false,
      folding: null, foldSince: 0, lastBase: 0 });
  }
  // The entity drawing a ground part: the small batch's while one waits,
  // none for a part hidden until the fold takes it away.
  Z.liveEntity = function (ds, id) {
    var g = ds && ds.zefGround, f = g && g.live[id];
    if (f) return f;
    var e = ds ? ds.entities.getById(id) : undefined;
    return e && !(g && g.gone[id]) ? e : undefined;
  };
  Z.groundWaiting = function () {
    var n = 0;
    Object.keys(Z.sources || {}).forEach(function (k) {
      var g = Z.sources[k].zefGround;
      if (g) n += Object.keys(g.live).length + Object.keys(g.gone).length + Object.keys(g.moving).length +
        Object.keys(g.leaving).length + (g.folding ? 1 : 0);
    });
    return n + dropping.length;
  };

  // What Cesium's visualizers hold of a source's ground: whether a change is
  // still queued, and the batch a part is in (its primitive built or not).
  function groundVisualizers(ds) {
    return (ds._visualizers || []).filter(function (v) { return v._addedObjects && (v._groundBatches || v._groundColorBatches); });
  }
  function queued(v) { return v._addedObjects.length + v._changedObjects.length + v._removedObjects.length > 0; }
  function groundBatches(v) {
    var out = [];
    [v._groundBatches, v._groundColorBatches, v._groundMaterialBatches].forEach(function (list) {
      (list || []).forEach(function (set) {
        if (set) (set._items || set._batches || []).forEach(function (b) { out.push(b); });
      });
    });
    return out;
  }
  function updatersOf(v, e) {
    if (v._updaters) { var u = v._updaters.get(e.id); return u && u.entity === e ? [u] : []; }
    var set = v._updaterSets && v._updaterSets.get(e.id);
    return set && set.entity === e ? set.updaters : [];
  }
  // A batch that draws what it holds now (the next update shows a primitive just built).
  function built(b) { return !b.createPrimitive && !b.invalidated && (!b.primitive || b.primitive.ready); }
  // Whether `e`'s part is drawn as it is now once the next update has run:
  // no change of its source waits to be taken in, its batch is built.
  function builtAsIs(ds, e) {
    if (!e.entityCollection) return true;
    var vs = groundVisualizers(ds);
    if (!ds._visualizers) return false;
    for (var i = 0; i < vs.length; i++) {
      if (queued(vs[i])) return false;
      var ups = updatersOf(vs[i], e), batches = null;
      for (var j = 0; j < ups.length; j++) {
        batches = batches || groundBatches(vs[i]);
        for (var k = 0; k < batches.length; k++) if (batches[k].contains(ups[j]) && !built(batches[k])) return false;
      }
    }
    return true;
  }
  // Every ground batch of the source drawn as it holds it: shown, the one it replaced gone.
  function groundDrawnAsHeld(ds) {
    if (!ds._visualizers) return false;
    return groundVisualizers(ds).every(function (v) {
      return !queued(v) && groundBatches(v).every(function (b) {
        return built(b) && !b.oldPrimitive && (!b.primitive || b.primitive.show);
      });
    });
  }

  // A hidden part leaves its hidden parent as it goes (the parent lists its children).
  function drop(ds, e) {
    if (e.parent === HIDDEN) e.parent = undefined;
    if (e.entityCollection) ds.entities.remove(e);
  }
  function hide(ds, s) {
    s.parent = HIDDEN;
    if (s.zefTeshisKey) ZEF.APP6.kaydet(s, null);
  }
  // A small batch's part that draws nothing any more: hidden now and taken
  // out a pass later. Taken out at once, the batch's old primitive would draw
  // it until the batch is built again.
  var dropping = [];
  function retire(ds, e) {
    if (!e || !e.entityCollection) return;
    if (e.parent !== HIDDEN) hide(ds, e);
    if (e.zefDropping) return;
    e.zefDropping = true;
    dropping.push({ ds: ds, e: e, at: Z.passes });
  }
  function unseen(ds, e) {
    if (e.zefCanon) retire(ds, e);
    else if (e.entityCollection && e.parent !== HIDDEN) hide(ds, e);
  }
  // Part `id` is drawn by `cur` from now on: `cur` stays hidden and what drew
  // the part before (`old`, and an earlier `cur`) stays shown until the
  // batches of them all are built; then, before the update that draws them,
  // `cur` is shown and the others hidden. `cur` null: the part goes now.
  function swapTo(ds, id, cur, old) {
    var g = ground(ds), m = g.moving[id];
    if (!m) m = g.moving[id] = { cur: null, old: [], since: window.performance.now() };
    if (m.cur && m.cur !== cur) m.old.push(m.cur);
    (old || []).forEach(function (e) { if (e && m.old.indexOf(e) < 0) m.old.push(e); });
    m.old = m.old.filter(function (e) { return e !== cur && !!e.entityCollection; });
    m.cur = cur;
    if (!cur) { swapDone(ds, g, id); return; }
    if (cur.parent !== HIDDEN) cur.parent = HIDDEN;
    Z.redraw();
  }
  function swapDone(ds, g, id) {
    var m = g.moving[id];
    delete g.moving[id];
    m.old.forEach(function (e) { unseen(ds, e); });
    if (m.cur && m.cur.parent === HIDDEN) m.cur.parent = undefined;
  }
  // What a pass of the part `id` keeps: the entities still drawing it or about to.
  function keepMoving(ds, pass, id) {
    var m = ground(ds).moving[id];
    if (!m) return [];
    var all = m.old.concat(m.cur ? [m.cur] : []);
    all.forEach(function (e) { pass.seen[e.id] = true; });
    return all;
  }
  // A part the pass did not name leaves: nothing of it is drawn from now on.
  // An old entity of a part the pass drew only goes.
  function leaveMoving(ds, id) {
    var pass = ds.zefPass;
    if (pass && pass.seen[id]) return;
    if (ground(ds).moving[id]) swapTo(ds, id, null);
  }

  // A record's part that a drawing of the record alone did not name goes a
  // pass later: the window sends a colleague's change as the record's
  // removal, its drawing at the end of the list and its drawing in its place,
  // and a part drawn again meanwhile (under the same id or another) takes
  // this one as its old drawing (`claimLeaving`).
  function leaveSoon(ds, e, canon) {
    ground(ds).leaving[e.id] = { e: e, canon: canon, cid: e.zefCid, kind: e.polygon ? 'polygon' : 'polyline', at: Z.passes };
  }
  function claimLeaving(ds) {
    var pass = ds.zefPass, g = ground(ds);
    (pass.made || []).forEach(function (p) {
      var m = g.moving[p.id];
      if (!m || !m.cur) return;
      Object.keys(g.leaving).forEach(function (k) {
        var l = g.leaving[k];
        if (l.cid !== pass.cid || l.kind !== p.kind) return;
        delete g.leaving[k];
        var old = [l.e], o = l.canon !== p.id ? g.moving[l.canon] : null;
        if (o) { old = old.concat(o.old, o.cur ? [o.cur] : []); delete g.moving[l.canon]; }
        swapTo(ds, p.id, m.cur, old);
      });
    });
  }
  function leftOver(ds, g, k) {
    var l = g.leaving[k];
    delete g.leaving[k];
    if (g.moving[l.canon]) swapTo(ds, l.canon, null);
    unseen(ds, l.e);
  }
  // An entity the pass did not name: a large batch's member is hidden until
  // the fold (taking it out would build that batch again), the rest removed.
  function leave(ds, e, whole) {
    if (!e) return;
    var g = ground(ds), pass = ds.zefPass;
    if (e.zefCanon) {
      if (g.live[e.zefCanon] === e) delete g.live[e.zefCanon];
      if (!whole && !(pass && pass.seen[e.zefCanon])) { leaveSoon(ds, e, e.zefCanon); return; }
      delete g.leaving[e.id];
      // The part is drawn again by another entity: this one draws until it is built.
      var m = g.moving[e.zefCanon];
      if (m && m.cur && pass && pass.seen[e.zefCanon]) { swapTo(ds, e.zefCanon, m.cur, [e]); return; }
      leaveMoving(ds, e.zefCanon);
      retire(ds, e);
      return;
    }
    if (!whole && e.zefGroundPart) {
      g.gone[e.id] = e;
      leaveSoon(ds, e, e.id);
      foldLater(ds);
      return;
    }
    if (e.zefGroundPart) leaveMoving(ds, e.id);
    delete g.gone[e.id];
    delete g.leaving[e.id];
    drop(ds, e);
  }
  // A whole drawing builds the large batches again anyway: what waited is in them.
  function groundDrawn(ds) {
    var g = ground(ds);
    g.gone = {};
    g.leaving = {};
    g.n = 0;
    g.lastBase = ds.zefPass && ds.zefPass.points ? Math.floor(ds.zefPass.points / BASE_POINTS) : 0;
    if (g.timer !== null) { clearTimeout(g.timer); g.timer = null; }
  }
  function onGround(spec) {
    var gr = spec.polyline || spec.polygon;
    gr.classificationType = C.ClassificationType.TERRAIN;
    return gr;
  }
  // The large batch of a part in a whole drawing, by the points drawn before it.
  function baseOf(pass, gr) {
    var p = gr.positions || gr.hierarchy;
    var at = Math.floor((pass.points || 0) / BASE_POINTS);
    pass.points = (pass.points || 0) + (Array.isArray(p) ? p.length : 1);
    return at;
  }
  // A ground part of a record: in the large batch when the whole kind is
  // drawn, else in a small batch of its own until the fold.
  function putGround(ds, spec, tags) {
    var pass = ds.zefPass, g = ground(ds), id = Z.text(spec.id);
    var gr = onGround(spec);
    tags = Object.assign({ zefGroundPart: true }, tags || {});
    if (!pass.mine) {
      gr.zIndex = tags.zefBase = baseOf(pass, gr);
      var before = ds.entities.getById(id);
      var hidden = !!before && before.parent === HIDDEN;
      var old = keepMoving(ds, pass, id), f = g.live[id];
      if (f) { delete g.live[id]; pass.seen[f.id] = true; old.push(f); }
      delete g.leaving[id];
      var e = put(ds, spec, tags);
      // A shown part restyled in place is drawn by its batch's old primitive
      // until the new one is built; one drawn by others or hidden is swapped.
      if (e && (old.length || hidden)) swapTo(ds, id, e, old);
      return e;
    }
    // An id by place in the list that another record holds since a removal.
    var held = ds.entities.getById(id);
    var other = g.live[id] && g.live[id].zefCid !== pass.cid;
    if (!pass.mine[id] && ((held && held.zefCid !== pass.cid) || other)) id = id + '@' + pass.only;
    if (pass.seen[id]) {
      console.warn('[Scene] ' + ds.name + ': second record with id ' + id + ' not drawn');
      return null;
    }
    pass.seen[id] = true;
    keepMoving(ds, pass, id);
    var s = ds.entities.getById(id), live = g.live[id];
    if (s && !s.zefCanon) { delete g.gone[id]; delete g.leaving[id]; }
    if (live) {
      pass.seen[live.id] = true;
      gr.zIndex = live.zefGroup;
      return restyle(ds, live, live.id, spec, fresh(tags, id, live.zefGroup, live.zefBase));
    }
    var group = FRESH_Z + 1 + Math.floor(g.n / FRESH);
    g.n += 1;
    gr.zIndex = group;
    var fid = id + '~' + (++g.serial);
    pass.seen[fid] = true;
    var made = restyle(ds, null, fid, spec, fresh(tags, id, group, s && !s.zefCanon ? s.zefBase : g.lastBase));
    g.live[id] = made;
    (pass.made || (pass.made = [])).push({ id: id, kind: spec.polygon ? 'polygon' : 'polyline' });
    // The large part draws the record until the small batch is built.
    swapTo(ds, id, made, s && !s.zefCanon && s.parent !== HIDDEN ? [s] : []);
    foldLater(ds);
    return made;
  }
  function fresh(tags, id, group, base) {
    return Object.assign({}, tags, { zefCanon: id, zefGroup: group, zefGroundPart: false, zefBase: base || 0,
      zefFeatureId: tags.zefFeatureId || id });
  }
  function safeFold(ds) {
    try { fold(ds); } catch (e) { console.error('[Scene] ' + ds.name + ': ground fold: ' + (e && e.stack ? e.stack : e)); }
  }
  function foldLater(ds) {
    var g = ground(ds);
    if (g.timer !== null) clearTimeout(g.timer);
    var now = Object.keys(g.live).length >= FRESH_MAX;
    g.soon = now;
    g.timer = setTimeout(function () {
      g.timer = null;
      g.soon = false;
      safeFold(ds);
    }, now ? 0 : (Z.foldQuietMs > 0 ? Z.foldQuietMs : FOLD_QUIET_MS));
  }
  // The waiting parts of one large batch into it, in one rebuild; the next
  // batch's once that one is drawn. The small parts draw until it is.
  function fold(ds) {
    var g = ground(ds);
    if (g.folding) return 0;
    var ids = Object.keys(g.live), gone = Object.keys(g.gone).filter(function (id) { return !g.leaving[id]; });
    if (!ids.length && !gone.length) return 0;
    var base = ids.length ? g.live[ids[0]].zefBase : g.gone[gone[0]].zefBase;
    ids = ids.filter(function (id) { return g.live[id].zefBase === base; });
    // A part that still draws until a pass later is taken out by the next fold.
    gone = gone.filter(function (id) { return g.gone[id].zefBase === base && !g.leaving[id]; });
    var made = [];
    ds.entities.suspendEvents();
    try {
      gone.forEach(function (id) { drop(ds, g.gone[id]); });
      ids.forEach(function (id) {
        var f = g.live[id], s = ds.entities.getById(id);
        var part = f.polygon ? 'polygon' : 'polyline';
        var graphics = f[part].clone();
        graphics.zIndex = base;
        if (!s) s = ds.entities.add({ id: id, parent: HIDDEN });
        GRAPHICS.forEach(function (k) { if (k !== part && s[k]) s[k] = undefined; });
        s[part] = graphics;
        s.position = f.position;
        s.name = f.name;
        TAGS.forEach(function (k) { if (k in f) s[k] = f[k]; else delete s[k]; });
        s.zefCid = f.zefCid;
        s.zefGroundPart = true;
        s.zefBase = base;
        if (f.zefKeyed) keyed(s, f.zefKeyed[0], f.zefKeyed[1], f.zefKeyed[2]);
        // Until the batch is built again its old primitive draws what it drew.
        swapTo(ds, id, s, [f]);
        made.push(s);
      });
      ids.forEach(function (id) { delete g.live[id]; });
      gone.forEach(function (id) { delete g.gone[id]; });
      if (!Object.keys(g.live).length) g.n = 0;
    } finally {
      ds.entities.resumeEvents();
    }
    g.folding = made;
    g.foldSince = window.performance.now();
    if (Z.layers && Z.layers.applySource) Z.layers.applySource(ds);
    Z.redraw();
    return ids.length + gone.length;
  }
  Z.foldGround = function () {
    var n = 0;
    Object.keys(Z.sources || {}).forEach(function (k) { n += fold(Z.sources[k]); });
    return n;
  };
  // A fold is over once its parts are shown and every batch of the source is drawn.
  function foldDone(ds, g) {
    if (!g.folding) return;
    var late = window.performance.now() - g.foldSince > SWAP_LATEST_MS;
    if (!late && (g.folding.some(function (s) { var m = g.moving[s.id]; return m && m.cur === s; }) || !groundDrawnAsHeld(ds))) return;
    g.folding = null;
    // The batches a fold replaced leave their typed arrays (tens of MB at
    // this size) to the next full collection: one comes soon after.
    Z.collectSoon();
    if (Object.keys(g.live).length || Object.keys(g.gone).length) {
      g.soon = true;
      setTimeout(function () { g.soon = false; safeFold(ds); }, 0);
    }
  }
  // Before each update of the sources: the swaps whose batches are built, the
  // parts hidden a pass ago taken out, the fold's end.
  function stepGround() {
    var now = window.performance.now(), swapped = false;
    Object.keys(Z.sources || {}).forEach(function (k) {
      var ds = Z.sources[k], g = ds.zefGround;
      if (!g) return;
      Object.keys(g.moving).forEach(function (id) {
        var m = g.moving[id];
        if (!m) return;
        var late = now - m.since > SWAP_LATEST_MS;
        if (late || [m.cur].concat(m.old).every(function (e) { return builtAsIs(ds, e); })) {
          swapDone(ds, g, id);
          swapped = true;
        }
      });
      foldDone(ds, g);
      Object.keys(g.leaving).forEach(function (k) { if (Z.passes >= g.leaving[k].at + 2) { leftOver(ds, g, k); swapped = true; } });
    });
    var due = [];
    if (dropping.length) {
      due = dropping.filter(function (d) { return Z.passes >= d.at + 2; });
      dropping = dropping.filter(function (d) { return Z.passes < d.at + 2; });
      var held = [];
      due.forEach(function (d) { if (held.indexOf(d.ds) < 0) { held.push(d.ds); d.ds.entities.suspendEvents(); } });
      try {
        due.forEach(function (d) {
          d.e.zefDropping = false;
          var c = d.e.entityCollection;
          if (c && c.getById(d.e.id) === d.e && d.e.parent === HIDDEN) drop(d.ds, d.e);
        });
      } finally {
        held.forEach(function (ds) { ds.entities.resumeEvents(); });
      }
    }
    // A swap is drawn, and a batch built again needs a frame to begin its
    // build (Cesium asks for the rest as its workers finish). A part waiting
    // to be taken out needs none: the passes go on while the loop is awake.
    if (swapped || due.length) Z.redraw();
  }
  var display = viewer.dataSourceDisplay, updateSources = display.update;
  display.update = function (time) {
    try { stepGround(); } catch (e) { console.error('[Scene] ground swap: ' + (e && e.stack ? e.stack : e)); }
    return updateSources.call(display, time);
  };
  // No fold, no batch build, no part waiting for its batch nor to be taken
  // out: what the ground's batches draw is what the sources hold.
  Z.groundSettled = function () {
    if (dropping.length) return false;
    return Object.keys(Z.sources || {}).every(function (k) {
      var ds = Z.sources[k], g = ds.zefGround;
      if (!g) return true;
      return !g.folding && !g.soon && !Object.keys(g.moving).length && !Object.keys(g.leaving).length &&
        groundDrawnAsHeld(ds);
    });
  };

  // `made`: a text built from names already cut, taken whole.
  function label(text, color, made) {
    return {
      text: made ? Z.text(text) : D.label(text), font: '13px sans-serif', fillColor: color || C.Color.WHITE, outlineColor: C.Color.BLACK,
      outlineWidth: 2, style: C.LabelStyle.FILL_AND_OUTLINE, pixelOffset: new C.Cartesian2(0, -18),
      disableDepthTestDistance: Z.labelDepth(), distanceDisplayCondition: Z.labelNear()
    };
  }
  function css(text, fallback) {
    var c = null;
    try { c = C.Color.fromCssColorString(Z.text(text)); } catch (e) { c = null; }
    return c || fallback;
  }

  // A marker: the APP-6D symbol of its kind in that mode, else the
  // application's point. Its colour, symbol and letter come from the
  // record's identity (the painter sets the image).
  function marker(ent, alpha, tur) {
    if (Z.app6) {
      if (ent.label) ent.label.pixelOffset = new C.Cartesian2(0, -28);
      ent.billboard = { image: ZEF.APP6.simge(tur, null, null) || ZEF.APP6.nokta('#ffffff'), color: C.Color.WHITE.withAlpha(alpha),
        disableDepthTestDistance: Z.nearDepth(), verticalOrigin: C.VerticalOrigin.CENTER };
    } else {
      ent.point = { pixelSize: 10, color: C.Color.WHITE, outlineColor: C.Color.WHITE, outlineWidth: 2,
        disableDepthTestDistance: Z.nearDepth() };
    }
    return ent;
  }
  // Ties a drawn part of a record to the record's identity key.
  function keyed(e, ref, base, auto) {
    if (!e) return e;
    ZEF.APP6.bagla(e, ref || null, function (x, look) { ZEF.APP6.boya(x, look, auto); }, base);
    if (e.zefCanon) e.zefKeyed = [ref, base, auto];
    return e;
  }

  // ---- the scene: assets, routes, trajectories ----------------------------
  function drawRadar(ds, r, i) {
    var alpha = Z.num(r.alpha, 1);
    var name = D.label(r.name || 'Radar');
    var at = D.position('radar', r, r.lat, r.lon, r.alt, 'radar');
    if (!at) return;
    var tags = { zefKind: 'radar', zefIndex: i, zefRecord: r };
    var auto = { renk: C.Color.DODGERBLUE, alfa: alpha, etiket: name, tur: 'radar' };
    keyed(put(ds, marker({ id: 'radar_' + i, position: at, label: label(name) }, alpha, 'radar'), tags),
      r.teshis_kaynak, r.teshis, auto);
    var rk = Z.num(r.range, 0);
    var metres = D.radius('radar', r, r.range, 'range ring', 1000);
    if (metres) {
      var ring = D.ring('radar', r, r.lat, r.lon, metres, 'range ring');
      if (!ring) return;
      keyed(putGround(ds, {
        id: 'radar_' + i + '_range', position: D.position('radar', r, r.lat, r.lon, 0),
        polyline: { positions: ring, width: 1.5, clampToGround: true,
          material: C.Color.DODGERBLUE.withAlpha(0.8 * alpha) }
      }, tags), r.teshis_kaynak, r.teshis, { renk: C.Color.DODGERBLUE, alfa: alpha });
      // The label on the ring's northern point.
      put(ds, {
        position: ring[0],
        label: label(name + ' · ' + Z.fmtDist(rk), C.Color.LIGHTSKYBLUE, true)
      });
    }
  }

  function drawLauncher(ds, lp) {
    var alpha = Z.num(lp.alpha, 1);
    var at = D.position('launcher', lp, lp.lat, lp.lon, lp.alt, 'launch point');
    if (!at) return;
    keyed(put(ds, marker({ id: 'lp_' + Z.text(lp.lp_index), position: at,
      label: label(lp.name, C.Color.MISTYROSE) }, alpha, 'launcher'),
      { zefKind: 'launcher', zefIndex: Z.num(lp.lp_index, 0), zefRecord: lp }),
      lp.teshis_kaynak, lp.teshis, { renk: C.Color.CRIMSON, alfa: alpha, etiket: D.label(lp.name), tur: 'launcher' });
  }

  // The flight path being edited has no route keys; shown routes carry routeId and isSelected.
  function drawRoute(ds, pts, ri) {
    if (!Array.isArray(pts) || !pts.length) return;
    var first = pts[0] || {};
    var editing = !('routeId' in first) && !('lineAlpha' in first);
    var alpha = Z.num(first.lineAlpha, 1);
    var selected = first.isSelected === true;
    var color = editing ? C.Color.CYAN : (selected ? C.Color.YELLOW : C.Color.ORANGERED);
    var id = editing ? 'flight_path' : 'route_' + Z.text(first.routeId !== null && first.routeId !== undefined ? first.routeId : ri);
    var rec = { id: first.routeId, name: first.routeName, rcs_model: first.rcsName, teshis: first.teshis };
    // The edited flight path is no record: it has no descriptor and no identity.
    var ref = editing ? null : first.teshis_kaynak;
    var kind = editing ? 'flight path' : 'route', who = editing ? { name: 'flight path' } : rec;
    var shown = shownPoints(kind, who, pts);
    var at = D.positions(kind, who, shown ? shown.map(function (i) { return pts[i]; }) : pts, 'alt', 'route');
    if (!at) return;
    var shownName = D.label(first.routeName);
    if (pts.length >= 2) {
      keyed(put(ds, {
        id: id, name: Z.text(first.routeName),
        polyline: { positions: at, width: selected ? 5 : 3,
          material: editing ? new C.PolylineDashMaterialProperty({ color: color }) : color.withAlpha(alpha) }
      }, { zefKind: editing ? 'flight_path' : 'route', zefIndex: ri, zefRecord: rec }),
      ref, rec.teshis, { renk: color, alfa: alpha, kesikli: editing });
    }
    if (!editing && first.routeName) {
      keyed(put(ds, { position: at[0], name: Z.text(first.routeName), label: label(first.routeName, color) }),
        ref, rec.teshis, { renk: color, etiket: shownName, etiketRenk: color });
    }
    drawPoints(ds, id + '_points', pts, shown, at, {
      name: Z.text(first.routeName), tags: { zefKind: 'waypoints', zefIndex: ri, zefRoute: editing ? -1 : ri, zefRecord: rec },
      ref: ref, base: rec.teshis, color: color, alpha: alpha, selected: selected,
      // A shown route's points are waypoints in APP-6D mode; the edited path keeps its points.
      symbols: Z.app6 && !editing
    });
  }

  // The most points of one route the globe draws in time. Measured under
  // software GL: 300,000 points are drawn in 1.3 s from the call (the page
  // stopped 0.9 s of it), 1,000,000 in 5 s (3 s stopped) holding 2 GB. Past it
  // the route is drawn through evenly spaced points, its first and last among
  // them, and the bar says how many of its points are shown.
  Z.ROUTE_POINTS_MAX = 250000;
  // The places of the points drawn, or null for all.
  function shownPoints(kind, who, pts) {
    var n = pts.length, max = Math.max(2, Z.num(Z.ROUTE_POINTS_MAX, 250000));
    if (n <= max) return null;
    var step = Math.ceil(n / (max - 1)), out = [];
    for (var i = 0; i < n; i += step) out.push(i);
    if (out[out.length - 1] !== n - 1) out.push(n - 1);
    Z.skipped(kind, who, 'points', 'only ' + out.length + ' of its ' + n + ' points are drawn (one in every ' + step +
      ', and the last): the map draws at most ' + max + ' points of one route in time');
    return out;
  }

  // ---- a route's points: primitives of one collection -------------------
  // Every point of a route is one primitive, whatever the route's length: an
  // entity per point held the next project's drawing up for most of a minute
  // at 100,000 points. The points of all routes of a source are one
  // collection (one draw for all of them, as the entities' points were); a
  // route's part of it hangs on an entity of its own (zefPoints) that takes
  // the route's place in the pass: shown while that entity is, gone when it goes.
  function sharedPoints(ds, symbols) {
    var key = symbols ? 'zefSharedBillboards' : 'zefSharedPoints';
    if (!ds[key]) {
      var inner = symbols ? new C.BillboardCollection({ scene: viewer.scene }) : new C.PointPrimitiveCollection();
      var shared = ds[key] = { inner: inner, routes: [] };
      viewer.scene.primitives.add({
        update: function (frameState) {
          shared.routes.forEach(function (r) { r.sync(); });
          inner.update(frameState);
        },
        isDestroyed: function () { return false; },
        destroy: function () { inner.destroy(); }
      });
    }
    return ds[key];
  }
  function RoutePoints(ds, holder, symbols) {
    this.ds = ds;
    this.holder = holder;
    this.symbols = symbols;
    this.shared = sharedPoints(ds, symbols);
    this.shared.routes.push(this);
    this.inner = this.shared.inner;
    this.prims = [];
    this.pts = [];
    this.shown = null;
    this.painted = null;
    this.depth = NaN;
    this.showing = true;
  }
  Object.defineProperty(RoutePoints.prototype, 'length', { get: function () { return this.prims.length; } });
  RoutePoints.prototype.get = function (i) { return this.prims[i]; };
  RoutePoints.prototype.add = function (spec) {
    var p = this.inner.add(spec);
    p.show = this.showing;
    this.prims.push(p);
    return p;
  };
  RoutePoints.prototype.clear = function () {
    var inner = this.inner;
    this.prims.forEach(function (p) { inner.remove(p); });
    this.prims = [];
  };
  // Its points follow the route's entity in and out of view. Drawn over the
  // terrain up to the horizon, as markers are (Z.nearDepth), written again only
  // when the camera's step changes.
  RoutePoints.prototype.sync = function () {
    var show = !!(this.ds.show && this.holder.isShowing), i, n = this.prims.length;
    if (show !== this.showing) {
      this.showing = show;
      for (i = 0; i < n; i++) this.prims[i].show = show;
    }
    var d = Z.nearDepthDistance();
    if (show && d !== this.depth) {
      this.depth = d;
      for (i = 0; i < n; i++) this.prims[i].disableDepthTestDistance = d;
    }
  };
  // Drawn by the source's collection.
  RoutePoints.prototype.update = function () {};
  RoutePoints.prototype.isDestroyed = function () { return false; };
  RoutePoints.prototype.destroy = function () {
    this.clear();
    var at = this.shared.routes.indexOf(this);
    if (at >= 0) this.shared.routes.splice(at, 1);
    return C.destroyObject(this);
  };
  // The look of the route's identity (or its automatic look) on every point.
  RoutePoints.prototype.paint = function (look, auto) {
    var c = (look ? look.renkC : auto.renk);
    var shown = this.symbols
      ? ZEF.APP6.simge('waypoint', look, this.holder.zefTeshisHam) || ZEF.APP6.nokta(c.toCssColorString())
      : c.withAlpha(auto.alfa);
    var key = this.symbols ? shown : shown.toCssColorString();
    if (this.painted === key) return;
    this.painted = key;
    var n = this.prims.length, i;
    if (this.symbols) {
      var offset = ZEF.APP6.kayma(shown);
      for (i = 0; i < n; i++) { var b = this.prims[i]; b.image = shown; b.pixelOffset = offset; }
    } else {
      for (i = 0; i < n; i++) this.prims[i].color = shown;
    }
  };
  // What a click on a point finds: an entity made then that stands for the
  // point as its own entity did (its kind, route, place and record, the
  // route's identity), so every click road reads it as before.
  RoutePoints.prototype.entityAt = function (slot) {
    var h = this.holder, p = this.prims[slot], i = this.shown ? this.shown[slot] : slot;
    var e = new C.Entity({ id: Z.text(h.id) + ':' + i, name: h.name, position: p ? p.position : undefined });
    e.zefKind = 'waypoint';
    e.zefIndex = i;
    e.zefRoute = h.zefRoute;
    e.zefRecord = this.pts[i];
    e.zefCid = h.zefCid;
    e.zefTeshisKey = h.zefTeshisKey;
    e.zefTeshisKaynak = h.zefTeshisKaynak;
    e.zefTeshisHam = h.zefTeshisHam;
    return e;
  };
  function PointPick(points, i) { this.points = points; this.index = i; }
  PointPick.prototype.zefEntity = function () { return this.points.isDestroyed() ? null : this.points.entityAt(this.index); };

  // The collections drawn, each dropped once its entity has left its source;
  // a large one's typed arrays are given back by a collection soon after.
  var routePoints = [];
  function sweepPoints() {
    routePoints = routePoints.filter(function (p) {
      if (p.ds.entities.getById(p.holder.id) === p.holder && p.holder.zefPoints === p) return true;
      if (p.isDestroyed()) return false;
      if (p.length > 10000) Z.collectSoon();
      viewer.scene.primitives.remove(p);
      return false;
    });
  }
  Z.routePoints = function () { return routePoints.slice(); };

  // `shown`: the places in `pts` of the points `at` stands for, or null for all.
  function drawPoints(ds, id, pts, shown, at, o) {
    var holder = put(ds, { id: id, name: o.name }, o.tags);
    if (!holder) return;
    if (!ds.zefSweepsPoints) {
      ds.zefSweepsPoints = true;
      ds.entities.collectionChanged.addEventListener(sweepPoints);
    }
    var points = holder.zefPoints;
    if (!points || points.isDestroyed() || points.symbols !== o.symbols) {
      points = holder.zefPoints = new RoutePoints(ds, holder, o.symbols);
      viewer.scene.primitives.add(points);
      routePoints.push(points);
      sweepPoints();
    }
    var n = at.length, i;
    points.depth = NaN;
    // The same number of points are moved and restyled in place (a selection,
    // a unit change); another number builds the route's points again.
    if (points.length !== n) {
      points.clear();
      points.painted = null;
      for (i = 0; i < n; i++) {
        var spec = { position: at[i], id: new PointPick(points, i) };
        if (!o.symbols) spec.pixelSize = o.selected ? 8 : 6;
        else { spec.scale = o.selected ? 1 : 0.8; spec.verticalOrigin = C.VerticalOrigin.CENTER; spec.color = C.Color.WHITE.withAlpha(o.alpha); }
        points.add(spec);
      }
    } else {
      var size = o.symbols ? (o.selected ? 1 : 0.8) : (o.selected ? 8 : 6), white = C.Color.WHITE.withAlpha(o.alpha);
      for (i = 0; i < n; i++) {
        var q = points.get(i);
        q.position = at[i];
        if (o.symbols) { q.scale = size; q.color = white; } else q.pixelSize = size;
      }
    }
    points.pts = pts;
    points.shown = shown;
    var auto = { renk: o.color, alfa: o.alpha };
    ZEF.APP6.bagla(holder, o.ref || null, function (x, look) { if (x.zefPoints) x.zefPoints.paint(look, auto); }, o.base);
  }

  // Trajectories carry lineAlpha; the ballistic set-up being prepared does not.
  function drawTrajectory(ds, pts, bi) {
    if (!Array.isArray(pts) || !pts.length) return;
    var setup = !('lineAlpha' in (pts[0] || {}));
    var alpha = Z.num((pts[0] || {}).lineAlpha, 1);
    var at = D.positions('trajectory', { name: setup ? 'ballistic set-up' : 'trajectory ' + (bi + 1) }, pts, 'alt',
      'trajectory', D.MAX_FLIGHT_M);
    if (!at) return;
    if (pts.length >= 2) {
      put(ds, {
        id: (setup ? 'ballistic_setup' : 'trajectory_' + bi),
        polyline: { positions: at, width: setup ? 2 : 3,
          material: setup ? new C.PolylineDashMaterialProperty({ color: C.Color.ORANGE })
            : C.Color.CRIMSON.withAlpha(alpha) }
      });
    }
    var last = pts[pts.length - 1] || {};
    put(ds, { position: at[at.length - 1], point: { pixelSize: 7,
      color: (last.intercepted_by ? C.Color.LIME : C.Color.RED).withAlpha(alpha),
      disableDepthTestDistance: Z.nearDepth() } });
  }

  // The whole asset scene at once; what was drawn before is replaced.
  Z.api.visualizeScene = function (assets, routes, ballistics) {
    Z.lastScene = [assets, routes, ballistics];
    // An identity menu open over the old scene may name what is gone.
    if (window.ZEF && window.ZEF.Teshis) window.ZEF.Teshis.kapat();
    var ds = source('scene');
    Z.passBegin(['radar', 'launcher', 'route', 'flight path', 'trajectory']);
    try {
      return drawScene(ds, assets, routes, ballistics);
    } finally {
      Z.passEnd();
    }
  };
  function drawScene(ds, assets, routes, ballistics) {
    // One record that fails to draw is skipped (and said), the rest drawn.
    function each(kind, rec, draw) {
      ds.zefPass.cid = cidOf(rec);
      try {
        draw();
      } catch (e) {
        Z.skipped(kind, rec, kind, String(e && e.message ? e.message : e));
      }
    }
    var n = drawPass(ds, function () {
      var radarIndex = 0;
      (Array.isArray(assets) ? assets : []).forEach(function (a) {
        if (!a || typeof a !== 'object') return;
        if (a.is_launcher) each('launcher', a, function () { drawLauncher(ds, a); });
        else {
          var i = radarIndex++;
          each('radar', a, function () { drawRadar(ds, a, i); });
        }
      });
      (Array.isArray(routes) ? routes : []).forEach(function (pts, ri) {
        each('route', (pts || [])[0], function () { drawRoute(ds, pts, ri); });
      });
      (Array.isArray(ballistics) ? ballistics : []).forEach(function (pts, bi) {
        each('trajectory', {}, function () { drawTrajectory(ds, pts, bi); });
      });
    });
    if (window.ZEF_FIT_PENDING) {
      Z.setGlobal('ZEF_FIT_PENDING', false);
      if (n) viewer.flyTo(ds, { duration: 1.0 });
    }
    Z.redraw();
    return n;
  }

  // Unit or symbology changes draw the last records again.
  Z.restyle = function () {
    if (Z.lastScene) window.visualizeScene.apply(null, Z.lastScene);
    if (Z.lastObstacles) window.visualizeObstacles(Z.lastObstacles);
    if (Z.lastPlaces) window.visualizePlaces(Z.lastPlaces);
    Z.redraw();
  };
  Z.redrawLabels = Z.restyle;

  // Places and obstacles are drawn by places.js.

  // ---- drawn shapes (CustomShapeFeature) ----------------------------------
  // The ring as stored; a corner the globe cannot place is said, not dropped.
  function shapeRing(s) {
    var c = s.geometry && s.geometry.coordinates;
    var ring = Array.isArray(c) && Array.isArray(c[0]) ? c[0] : [];
    return ring.map(function (v) { return v && typeof v === 'object' ? v : {}; });
  }

  function drawShape(ds, s, last, rank) {
    if (!s || typeof s !== 'object') return;
    var ring = shapeRing(s);
    var p = s.properties || {};
    // The pending shape comes last; it has no metadata yet, or still its
    // drawn kind "Polygon" (committed shapes carry a lower-case kind).
    var pending = last && (!s._meta || p.type === 'Polygon');
    var color = css(p.color, C.Color.RED);
    var who = { id: s.id, name: p.name };
    var base = D.height('shape', who, p.alt_msl, 'shape');
    if (base === null) return;
    var ext = D.extrusion('shape', who, base, p.extrudedHeight, 'shape');
    if (ext === null) return;
    if (!D.positions('shape', who, ring, null, 'shape') || !D.outline('shape', who, ring, 'outline')) return;
    var flat = ring.map(function (v) { return C.Cartesian3.fromDegrees(D.wrapLon(Z.num(v.lon)), Z.num(v.lat), base); });
    var polygon = { hierarchy: flat, material: color.withAlpha(pending ? 0.25 : 0.4) };
    if (ext > 0) {
      polygon.height = base; polygon.extrudedHeight = base + ext;
      polygon.outline = true; polygon.outlineColor = color;
    } else if (base > 0) {
      polygon.height = base;
    }
    var flatOnGround = ext <= 0 && base <= 0;
    var id = 'shape_' + Z.text(s.id);
    var rec = { id: s.id, name: p.name, note: p.note, type: p.type, color: p.color, points: ring, teshis: s.teshis };
    // The pending shape is no record yet: no descriptor, no identity.
    var ref = pending ? null : s.teshis_kaynak;
    var auto = { renk: color, dolgu: pending ? 0.25 : 0.4, kesikli: pending };
    var mainSpec = { id: id, name: Z.text(p.name), polygon: polygon };
    var mainTags = { zefKind: 'shape', zefRecord: rec, zefPending: pending };
    var main = flatOnGround ? putGround(ds, mainSpec, mainTags) : put(ds, mainSpec, mainTags);
    if (!main) return;
    keyed(main, ref, s.teshis, auto);
    if (pending) Z.pendingShapeId = Z.text(s.id);
    var part = { zefKind: 'shape', zefRecord: rec, zefFeatureId: id };
    var edge = { id: id + '_pin_edge', name: Z.text(p.name),
      polyline: { positions: ring.concat([ring[0]]).map(function (v) { return C.Cartesian3.fromDegrees(D.wrapLon(Z.num(v.lon)), Z.num(v.lat), base + ext); }),
        width: 2, clampToGround: base + ext <= 0,
        material: pending ? new C.PolylineDashMaterialProperty({ color: color }) : color } };
    keyed(base + ext <= 0 ? putGround(ds, edge, part) : put(ds, edge, part), ref, s.teshis, auto);
    var c = ring.reduce(function (a, v) { return [a[0] + D.wrapLon(Z.num(v.lon)) / ring.length, a[1] + Z.num(v.lat) / ring.length]; }, [0, 0]);
    keyed(put(ds, { id: id + '_pin', name: Z.text(p.name), position: C.Cartesian3.fromDegrees(c[0], c[1], base + ext),
      label: label(p.name, color) }, part), ref, s.teshis, { renk: color, etiket: D.label(p.name), etiketRenk: color });
  }

  // Every shape each time: a shape left out disappears. A click on empty map
  // discards the pending shape.
  Z.api.visualizeCustomShapes = function (shapes) {
    var ds = source('shapes');
    Z.pendingShapeId = null;
    var list = Array.isArray(shapes) ? shapes : [];
    Z.passBegin(['shape']);
    var n;
    try {
      n = drawPass(ds, function () {
        list.forEach(function (s, i) {
          ds.zefPass.cid = cidOf(s);
          try {
            drawShape(ds, s, i === list.length - 1, i);
          } catch (e) {
            Z.skipped('shape', { id: s && s.id, name: s && s.properties && s.properties.name }, 'shape',
              String(e && e.message ? e.message : e));
          }
        });
      });
    } finally {
      Z.passEnd();
    }
    Z.redraw();
    return n;
  };

  // ---- one record at a time ---------------------------------------------
  // A record changed elsewhere is drawn again alone, as the window's list holds
  // it now: items [{cid, rec, at}], `rec` null for one gone (or no longer
  // drawn), `at` its place among its kind's drawn records when it is new
  // there. Its entities only are replaced; the last full drawing the page keeps
  // (for units and symbology) takes it in too, and the others of its kind are
  // numbered again when one left or came in between.
  // kinds[kind] = { source, passKinds, list(), match(x), draw(ds, rec, rank, pos) or drawOne(ds, rec, cid),
  //   renumber(ds, list), cidOf(x), shown(x) }
  var kinds = {};
  Z.recordKinds = kinds;
  function keptScene() {
    if (!Array.isArray(Z.lastScene)) Z.lastScene = [[], [], []];
    for (var i = 0; i < 3; i++) if (!Array.isArray(Z.lastScene[i])) Z.lastScene[i] = [];
    return Z.lastScene;
  }
  // Where `cid` stands in `list` among the elements `match` takes: [position in list, rank].
  function findIn(list, match, cid, cidOfX) {
    for (var i = 0, n = 0; i < list.length; i++) {
      if (!match(list[i])) continue;
      if (cidOfX(list[i]) === cid) return [i, n];
      n++;
    }
    return null;
  }
  function insertAt(list, match, at, x) {
    var last = -1;
    for (var i = 0, n = 0; i < list.length; i++) {
      if (!match(list[i])) continue;
      if (n === at) { list.splice(i, 0, x); return; }
      last = i; n++;
    }
    list.splice(last >= 0 ? last + 1 : list.length, 0, x);
  }
  Z.api.updateRecords = function (kind, items) {
    var k = kinds[Z.text(kind)];
    if (!k || !Array.isArray(items)) return 0;
    var ds = Z.source(k.source);
    var list = k.list();
    var cidX = k.cidOf || cidOf;
    var moved = false, n = 0;
    items.forEach(function (it) {
      if (!it || typeof it !== 'object') return;
      var cid = Z.text(it.cid);
      if (!cid) return;
      var rec = it.rec && typeof it.rec === 'object' ? it.rec : null;
      var was = list ? findIn(list, k.match, cid, cidX) : null;
      var old = was ? list[was[0]] : null;
      if (list) {
        if (was && rec) list[was[0]] = rec;
        else if (was) { list.splice(was[0], 1); moved = true; }
        else if (rec) {
          var before = list.filter(k.match).length;
          insertAt(list, k.match, Z.num(it.at, before), rec);
          if (Z.num(it.at, before) < before) moved = true;
        }
      }
      var now = rec && list ? findIn(list, k.match, cid, cidX) : null;
      Z.passBegin(k.passKinds, Z.shownId(k.shown ? k.shown(rec || old) : (rec || old)));
      try {
        if (k.drawOne) {
          try {
            k.drawOne(ds, rec, cid);
          } catch (e) {
            Z.skipped(k.passKinds[0], k.shown ? k.shown(rec || old) : (rec || old), k.passKinds[0],
                      String(e && e.message ? e.message : e));
          }
        } else drawPass(ds, function () {
          if (!rec) return;
          try {
            k.draw(ds, rec, now ? now[1] : Z.num(it.at, 0), now ? now[0] : -1);
          } catch (e) {
            Z.skipped(k.passKinds[0], k.shown ? k.shown(rec) : rec, k.passKinds[0], String(e && e.message ? e.message : e));
          }
        }, cid);
      } finally {
        Z.passEnd();
      }
      n++;
    });
    if (moved && k.renumber && list) k.renumber(ds, list);
    if (Z.layers && Z.layers.applySource) Z.layers.applySource(ds);
    Z.redraw();
    return n;
  };
  // The others' places in the list after one left or came in between: what a
  // click edits is the record at that place in the window's list.
  function ranksOf(list, match, cidX) {
    var out = {};
    for (var i = 0, n = 0; i < list.length; i++) {
      if (!match(list[i])) continue;
      var c = cidX(list[i]);
      if (c && !(c in out)) out[c] = n;
      n++;
    }
    return out;
  }
  function isRadar(a) { return !!a && typeof a === 'object' && !Array.isArray(a) && !a.is_launcher; }
  function isLauncher(a) { return !!a && typeof a === 'object' && !Array.isArray(a) && !!a.is_launcher; }
  function routeCid(pts) { return Array.isArray(pts) ? cidOf(pts[0]) : ''; }
  function isRoute(pts) { var f = Array.isArray(pts) ? pts[0] : null; return !!f && ('routeId' in f || 'lineAlpha' in f); }
  function routeShown(pts) { var f = (pts || [])[0] || {}; return { id: f.routeId, name: f.routeName }; }
  kinds.radar = {
    source: 'scene', passKinds: ['radar'], list: function () { return keptScene()[0]; }, match: isRadar,
    draw: function (ds, r, rank) { drawRadar(ds, r, rank); },
    renumber: function (ds, list) {
      var ranks = ranksOf(list, isRadar, cidOf);
      ds.entities.values.forEach(function (e) {
        if (e.zefKind === 'radar' && e.zefCid in ranks) e.zefIndex = ranks[e.zefCid];
      });
    }
  };
  kinds.launch_point = {
    source: 'scene', passKinds: ['launcher'], list: function () { return keptScene()[0]; }, match: isLauncher,
    draw: function (ds, lp) { drawLauncher(ds, lp); },
    renumber: function (ds, list) {
      var ranks = ranksOf(list, isLauncher, cidOf);
      list.forEach(function (a) { if (isLauncher(a) && cidOf(a) in ranks) a.lp_index = ranks[cidOf(a)]; });
      ds.entities.values.forEach(function (e) {
        if (e.zefKind === 'launcher' && e.zefCid in ranks) e.zefIndex = ranks[e.zefCid];
      });
    }
  };
  kinds.flight_route = {
    source: 'scene', passKinds: ['route'], list: function () { return keptScene()[1]; }, match: isRoute,
    cidOf: routeCid, shown: routeShown,
    draw: function (ds, pts, rank, pos) { drawRoute(ds, pts, pos); },
    renumber: function (ds, list) {
      var ranks = {};
      list.forEach(function (pts, ri) { var c = routeCid(pts); if (c && isRoute(pts) && !(c in ranks)) ranks[c] = ri; });
      ds.entities.values.forEach(function (e) {
        if (!(e.zefCid in ranks)) return;
        if (e.zefKind === 'route') e.zefIndex = ranks[e.zefCid];
        else if (e.zefKind === 'waypoints') e.zefRoute = ranks[e.zefCid];
      });
    }
  };
  kinds.custom_shape = {
    source: 'shapes', passKinds: ['shape'], list: function () { return null; }, match: function () { return true; },
    shown: function (s) { return { id: s && s.id, name: s && s.properties && s.properties.name }; },
    draw: function (ds, s, rank) { drawShape(ds, s, false, rank); }
  };

  ZEF.rcsModelleriAyarla = function (list) { Z.rcsModels = Array.isArray(list) ? list : []; return Z.rcsModels.length; };
});
