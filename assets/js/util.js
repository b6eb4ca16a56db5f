// Small page helpers shared by the other scripts.
(function () {
  'use strict';
  var Z = window.__ZEF;
  Z.config = window.APP_CONFIG || {};
  // Until the viewer exists there is nothing to draw.
  Z.redraw = function () {};

  Z.call = function (slot) {
    var args = Array.prototype.slice.call(arguments, 1);
    var q = window.qtObject;
    if (q && typeof q[slot] === 'function') {
      try { q[slot].apply(q, args); } catch (e) { console.error('[Bridge] ' + slot + ': ' + e); }
    }
  };
  Z.send = function (slot, obj) { Z.call(slot, JSON.stringify(obj)); };

  Z.num = function (v, fallback) {
    var n = typeof v === 'string' ? parseFloat(v) : v;
    return (typeof n === 'number' && isFinite(n)) ? n : (fallback === undefined ? 0 : fallback);
  };

  // A closed circle of the given radius around a point, on the sphere (within
  // half a per cent of the ellipsoid: enough for a drawn ring). Rings are drawn
  // as polylines clamped to the ground: an outline at 0 m lies under the terrain.
  // Null for a ring that cannot be drawn: a centre off the globe, or a radius
  // that is no number, not positive or past the far side of the earth (a
  // ground line made of such points stops the globe's drawing).
  Z.EARTH_RADIUS_M = 6371008.8;
  Z.MAX_RING_M = Math.PI * Z.EARTH_RADIUS_M;
  Z.onGlobe = function (lat, lon) {
    return typeof lat === 'number' && typeof lon === 'number' && isFinite(lat) && isFinite(lon) &&
      Math.abs(lat) <= 90 && Math.abs(lon) <= 180;
  };
  // How near the camera a marker or label is drawn over the terrain in front of
  // it: up to the horizon, so that relief never hides it, while whatever lies
  // past the horizon (behind the earth) is always farther than this and is hidden
  // by the globe. Stepped down by quarter octaves, so that a moving camera does
  // not rewrite every marker each frame. Give each marker its own property
  // (Z.nearDepth()): one shared by thousands makes their removal slow.
  var depthFrame = -1, depthNow = 0;
  Z.nearDepthDistance = function () {
    var v = Z.viewer;
    if (!v) return 0;
    var f = v.scene.frameState ? v.scene.frameState.frameNumber : -2;
    if (f === depthFrame && f >= 0) return depthNow;
    depthFrame = f;
    var carto = v.camera.positionCartographic;
    var h = carto ? carto.height : NaN;
    var horizon = isFinite(h) && h > 0 ? Math.sqrt(h * (h + 2 * Z.EARTH_RADIUS_M)) : 0;
    depthNow = horizon > 1 ? Math.pow(2, Math.floor(Math.log2(horizon) * 4) / 4) : 0;
    return depthNow;
  };
  Z.nearDepth = function () { return new window.Cesium.CallbackProperty(Z.nearDepthDistance, false); };
  // Labels of records are drawn within this distance of the camera. Farther
  // off, the thousands of a large project overlap unread on a country's view,
  // and their glyphs cost most of a frame under software GL. Markers stay at
  // every height; a label comes back as the camera nears its record.
  Z.LABEL_NEAR_M = 400000;
  Z.labelNear = function () { return new window.Cesium.DistanceDisplayCondition(0, Z.LABEL_NEAR_M); };
  // A label's depth distance: the markers' own, held at the label distance. A
  // label is drawn only that near, and above about 12 km the horizon lies
  // farther off: the value then stays put as the camera moves, so a wheel
  // step does not rewrite the glyphs of every label (a hundred thousand in
  // a large project) each time the markers' distance moves a step.
  Z.labelDepthDistance = function () { return Math.min(Z.nearDepthDistance(), Z.LABEL_NEAR_M); };
  Z.labelDepth = function () { return new window.Cesium.CallbackProperty(Z.labelDepthDistance, false); };

  // The marker and label displays of a source of records go over every
  // entity on every frame, though a record's drawing holds still between its
  // changes: with thousands of places that was most of a frame. They are
  // brought up to date only after an entity of the source changed (added,
  // removed, restyled, shown or hidden) or the camera's depth distance of
  // their kind moved: the markers' for markers, the labels' (which holds
  // still above about 12 km) for labels, so a camera jump does not go over
  // every label again. Geometry displays keep their own round: they finish
  // async work.
  Z.stillDisplays = function (ds) {
    var C = window.Cesium;
    var kinds = [C.BillboardVisualizer, C.LabelVisualizer, C.PointVisualizer].filter(Boolean);
    if (!ds || !ds._visualizers || !kinds.length) return false;
    var changes = 0;
    function changed() { changes++; }
    function watch(e) { e.definitionChanged.addEventListener(changed); }
    ds.entities.values.forEach(watch);
    ds.entities.collectionChanged.addEventListener(function (c, added, removed) {
      changes++;
      added.forEach(watch);
      removed.forEach(function (e) { e.definitionChanged.removeEventListener(changed); });
    });
    ds._visualizers.forEach(function (v) {
      if (!kinds.some(function (K) { return v instanceof K; })) return;
      var update = v.update, seen = -1, depth = NaN;
      var labels = C.LabelVisualizer && v instanceof C.LabelVisualizer ? farLabels(v) : null;
      var depthOf = labels ? function () { return Z.labelDepthDistance(); } : function () { return Z.nearDepthDistance(); };
      v.update = function (time) {
        var d = depthOf();
        if (seen === changes && d === depth) {
          if (labels) labels(false);
          return true;
        }
        var at = changes, ready = update.call(v, time);
        if (ready) { seen = at; depth = d; }
        if (labels) labels(true);
        return ready;
      };
    });
    return true;
  };
  // A source's labels are drawn within Z.LABEL_NEAR_M of the camera only, yet
  // every glyph of its collection still costs the GL its vertices each frame
  // (a hundred thousand in a large project). While the camera is farther than
  // their farthest drawing distance from the sphere around all of them, the
  // collection is not drawn at all; it is kept, so coming nearer rebuilds
  // nothing. A label drawn at any distance keeps its collection drawn.
  function farLabels(v) {
    var C = window.Cesium, sphere = null, reach = Infinity, known = false;
    return function (moved) {
      var cluster = v._cluster, lc = cluster && cluster._labelCollection;
      if (!lc || cluster.enabled) return;
      if (moved || !known) {
        var at = [];
        reach = 0;
        for (var i = 0; i < lc.length; i++) {
          var l = lc.get(i), p = l.position, c = l.distanceDisplayCondition;
          reach = Math.max(reach, c && isFinite(c.far) ? c.far : Infinity);
          if (p && isFinite(p.x) && isFinite(p.y) && isFinite(p.z)) at.push(p);
        }
        sphere = at.length ? C.BoundingSphere.fromPoints(at) : null;
        known = true;
      }
      var cam = Z.viewer && Z.viewer.camera.positionWC;
      var show = !sphere || !cam || !isFinite(reach) ||
        C.Cartesian3.distance(cam, sphere.center) - sphere.radius <= reach;
      buildsFar(lc);
      lc.zefFar = !show;
      if (lc.show !== show) lc.show = show;
    };
  }
  // Cesium builds a collection's labels (their glyphs and the glyphs'
  // buffers) only while it is drawn: the first frame near a large project's
  // labels after a load built all of them, a frame of a second here and of
  // several on a busy machine, while a page that always draws them pays it as
  // it loads. A collection kept far off with many labels to build is built
  // meanwhile, a slice of about FAR_SLICE_MS a pass and then the glyphs'
  // buffers, until a drawn frame would have nothing left to build. What it
  // draws meanwhile is nothing: every label is past its drawing distance. A
  // few changed labels wait to be drawn, as before: each build rewrites the
  // collection's buffers whole (twice, as Cesium settles their kind).
  var FAR_SLICE_MS = 20, FAR_MANY = 100, FAR_STEPS = 30;
  // What this pass spent on them, all collections together.
  var farFrame = { at: -1, spent: 0 };
  function unbuilt(b) {
    if (!b || !b._billboards.length) return false;
    var atlas = b._textureAtlas;
    if (b._billboardsRemoved || b._createVertexArray || b._billboardsToUpdateIndex > 0 || !b._vaf || !atlas ||
      !atlas.texture || b._textureAtlasGUID !== atlas.guid || !b.ready) return true;
    // A drawn frame would make the buffers again for their kind of use.
    var STATIC = window.Cesium.BufferUsage.STATIC_DRAW, changed = b._propertiesChanged, usage = b._buffersUsage;
    for (var k = 0; k < changed.length; k++) if ((changed[k] === 0) !== (usage[k] === STATIC)) return true;
    return false;
  }
  function buildsFar(lc) {
    if (lc.zefBuildsFar) return;
    lc.zefBuildsFar = true;
    var update = lc.update, slice = 200, steps = 0, building = false;
    // The next slice in a pass that draws nothing: a frame here costs the
    // software GL a whole view's drawing for labels that draw nothing.
    function more() {
      if (Z.buildWithoutFrames) Z.buildWithoutFrames(lc);
      else Z.redraw();
    }
    lc.update = function (frameState) {
      if (lc.show || !lc.zefFar) { building = false; return update.call(lc, frameState); }
      var glyphs = lc._glyphBillboardCollection, backs = lc._backgroundBillboardCollection;
      var todo = lc._labelsToUpdate;
      if (todo.length >= FAR_MANY) building = true;
      if (!building) return;
      if (!todo.length && !unbuilt(glyphs) && !unbuilt(backs)) { building = false; steps = 0; return; }
      if (farFrame.at !== Z.passes) { farFrame.at = Z.passes; farFrame.spent = 0; }
      if (farFrame.spent >= FAR_SLICE_MS) { more(); return; }
      // An image that never comes keeps no frames coming.
      if (todo.length) steps = 0;
      else if (++steps > FAR_STEPS) { building = false; steps = 0; return; }
      var rest = todo.length > slice ? todo.splice(slice) : null;
      var t0 = window.performance.now(), glyphsShown = glyphs.show, backsShown = backs.show;
      lc.show = true;
      // A slice binds its labels' glyphs; the buffers, rewritten whole as
      // glyphs come, wait for the last one.
      if (rest) glyphs.show = backs.show = false;
      try {
        update.call(lc, frameState);
      } finally {
        lc.show = false;
        glyphs.show = glyphsShown;
        backs.show = backsShown;
        for (var i = 0; rest && i < rest.length; i++) lc._labelsToUpdate.push(rest[i]);
      }
      var ms = Math.max(window.performance.now() - t0, 0.1);
      farFrame.spent += ms;
      if (rest) slice = Math.max(50, Math.min(5000, Math.floor(slice * FAR_SLICE_MS / ms)));
      more();
    };
  }

  Z.ringPositions = function (lat, lon, rangeM) {
    var C = window.Cesium;
    if (!Z.onGlobe(lat, lon) || typeof rangeM !== 'number' || !isFinite(rangeM) || rangeM <= 0 ||
        rangeM > Z.MAX_RING_M) return null;
    var d = rangeM / Z.EARTH_RADIUS_M, la = C.Math.toRadians(lat), lo = C.Math.toRadians(lon);
    var out = [];
    for (var i = 0; i <= 96; i++) {
      var b = (i % 96) * (2 * Math.PI / 96);
      var la2 = Math.asin(Math.sin(la) * Math.cos(d) + Math.cos(la) * Math.sin(d) * Math.cos(b));
      var lo2 = lo + Math.atan2(Math.sin(b) * Math.sin(d) * Math.cos(la), Math.cos(d) - Math.sin(la) * Math.sin(la2));
      if (!isFinite(la2) || !isFinite(lo2)) return null;
      out.push(C.Cartesian3.fromRadians(lo2, la2, 0));
    }
    return out;
  };

  // A record, or a part of one, the page does not draw: said once per record,
  // part and reason in the window's log (and the console), so one bad value
  // never stops the globe and never goes unexplained.
  var skippedSeen = {};
  var skippedCount = 0;
  // A drawing pass of the window's records (Z.passBegin … Z.passEnd): the
  // records it did not draw, all of them, told to the window when it ends, so
  // the window shows what is off the map now (a mended record leaves the list).
  var pass = null;
  // `single`: the pass draws one record of its kind (another member's, as it
  // arrives), this id; the window then changes that record's entry only.
  Z.passBegin = function (kinds, single) { pass = { kinds: kinds, records: [], seen: {}, single: single }; };
  Z.passEnd = function () {
    var p = pass;
    pass = null;
    if (!p) return;
    var report = { kinds: p.kinds, records: p.records };
    if (p.single !== undefined) report.single = Z.text(p.single).slice(0, 80);
    Z.send('onRecordsNotDrawn', report);
  };
  Z.passNote = function (kind, who, name, part, why) {
    if (!pass || pass.kinds.indexOf(kind) < 0 || pass.seen[kind + '|' + who] || pass.records.length >= 200) return;
    pass.seen[kind + '|' + who] = true;
    pass.records.push({ kind: kind, id: who.slice(0, 80), name: name, part: part, reason: why });
  };
  // `fault`, where given, stands for the reason in that count: a live track's
  // reason names its moving value, and would be said again with every update.
  Z.skipped = function (kind, rec, part, why, fault) {
    var r = rec && typeof rec === 'object' ? rec : {};
    var who = Z.shownId(r);
    Z.passNote(kind, who, Z.text(r.name !== undefined && r.name !== null ? r.name : '').slice(0, 80), part, why);
    var key = kind + '|' + who + '|' + part + '|' + (fault !== undefined ? fault : why);
    if (skippedSeen[key]) return;
    // Bounded: a list of thousands of bad records gives its first reports only.
    if (skippedCount >= 500) return;
    skippedSeen[key] = true;
    skippedCount += 1;
    var name = Z.text(r.name !== undefined && r.name !== null ? r.name : '').slice(0, 80);
    console.warn('[Scene] ' + kind + ' ' + JSON.stringify(name) + ': ' + part + ' not drawn (' + why + ')');
    Z.send('onRecordSkipped', { kind: kind, id: who.slice(0, 80), name: name, part: part, reason: why });
  };

  // After a large layer is cleared: one full collection a little later, which
  // frees the typed arrays of the primitives it leaves (the window starts the
  // page with window.gc; without it nothing happens).
  var collectTimer = null;
  Z.collectSoon = function () {
    if (typeof window.gc !== 'function' || collectTimer !== null) return;
    collectTimer = setTimeout(function () {
      collectTimer = null;
      try { window.gc(); } catch (e) { console.error('[Tarvisk] gc: ' + e); }
    }, 2000);
  };

  // Texts from records go into the page as text, never as markup.
  Z.text = function (v) { return v === undefined || v === null ? '' : String(v); };
  // The id the page names a record by in what it did not draw: its id, else its name.
  Z.shownId = function (rec) {
    var r = rec && typeof rec === 'object' ? rec : {};
    return Z.text(r.id !== undefined && r.id !== null ? r.id : (r.name !== undefined ? r.name : ''));
  };

  // A text the page did not write (a record's, a member's or a feed's) as the
  // window shows it (values::visible_controls): each hidden, control or bidi
  // character written out as <U+XXXX>, so it can neither turn the rest of its
  // line around, break the line, nor hide in it. A joiner between two drawn
  // characters and a variation selector after one are part of the writing
  // (Persian ZWNJ, emoji sequences) and stay.
  var MAY_HIDE = new RegExp('[\\u0000-\\u001f\\u007f-\\u009f\\u2028\\u2029\\u034f\\u115f\\u1160\\u3164\\uffa0' +
    '\\u180b-\\u180f\\ufe00-\\ufe0f\\u{e0000}-\\u{e007f}\\u{e0100}-\\u{e01ef}\\p{Cf}]', 'u');
  var FORMAT = /^\p{Cf}$/u, BLANK = /^[\t-\r \u0085\p{Z}]$/u;
  function hiddenControl(cp, ch) {
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp === 0x2028 || cp === 0x2029) return true;
    if ((cp >= 0xE0000 && cp <= 0xE007F) || cp === 0x115F || cp === 0x1160 || cp === 0x3164 || cp === 0xFFA0 ||
        cp === 0x034F || (cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0xE0100 && cp <= 0xE01EF) ||
        (cp >= 0x180B && cp <= 0x180F)) return true;
    return cp >= 0xA0 && FORMAT.test(ch);
  }
  function selector(cp) {
    return (cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0xE0100 && cp <= 0xE01EF) || (cp >= 0x180B && cp <= 0x180D) ||
      cp === 0x180F;
  }
  Z.shown = function (v) {
    var t = Z.text(v);
    if (!MAY_HIDE.test(t)) return t;
    var chars = Array.from(t), n = chars.length;
    var cps = chars.map(function (c) { return c.codePointAt(0); });
    var control = cps.map(function (cp, k) { return hiddenControl(cp, chars[k]); });
    var draws = function (k) { return !control[k] && !BLANK.test(chars[k]); };
    var hidden = [];
    for (var k = 0; k < n; k++) {
      var cp = cps[k];
      var afterDrawn = k > 0 && draws(k - 1);
      if (!control[k]) hidden[k] = false;
      else if (selector(cp)) hidden[k] = !afterDrawn;
      else if (cp === 0x200C || cp === 0x200D) {
        // A selector taken before it counts as its character: "❤️‍🔥".
        var left = afterDrawn || (k > 0 && selector(cps[k - 1]) && !hidden[k - 1]);
        hidden[k] = !(left && k + 1 < n && draws(k + 1));
      } else hidden[k] = true;
    }
    return chars.map(function (c, k) {
      if (!hidden[k]) return c;
      var hex = cps[k].toString(16).toUpperCase();
      return '<U+' + ('0000' + hex).slice(-Math.max(4, hex.length)) + '>';
    }).join('');
  };

  // A graphics value changed through its constant property: a plain
  // assignment makes a new property each time, and thousands of tracks
  // repaint at once.
  Z.setGraphic = function (g, name, v) {
    var p = g[name];
    if (p && p.setValue && p.isConstant) p.setValue(v); else g[name] = v;
  };
  // Flies straight down onto an entity of a data source, `extra` metres above it.
  Z.flyOnto = function (ds, entityId, extra) {
    var e = ds.entities.getById(entityId);
    var C = window.Cesium;
    if (!e || !e.position || !Z.viewer) return false;
    var p = e.position.getValue(Z.viewer.clock.currentTime);
    if (!p) return false;
    var c = C.Cartographic.fromCartesian(p);
    Z.viewer.camera.flyTo({
      destination: C.Cartesian3.fromRadians(c.longitude, c.latitude, c.height + extra),
      orientation: { heading: 0, pitch: C.Math.toRadians(-90), roll: 0 }, duration: 1.5
    });
    return true;
  };

  Z.parseList = function (v) {
    if (v === null || v === undefined) return null;
    if (Array.isArray(v)) return v;
    try { var p = JSON.parse(v); return Array.isArray(p) ? p : null; } catch (e) { return null; }
  };

  var toastTimer = null;
  Z.toast = function (msg, ms) {
    var el = document.getElementById('zefToast');
    if (!el) return;
    el.textContent = Z.text(msg);
    el.hidden = false;
    if (toastTimer) clearTimeout(toastTimer);
    toastTimer = setTimeout(function () { el.hidden = true; }, ms || 2500);
  };

  // The information card: rows of label and value, all as text.
  Z.showCard = function (title, rows, entityId, actions) {
    var card = document.getElementById('zefInfoCard');
    var body = document.getElementById('zefInfoBody');
    document.getElementById('zefInfoTitle').textContent = Z.shown(title);
    while (body.firstChild) body.removeChild(body.firstChild);
    (rows || []).forEach(function (r) {
      var tr = document.createElement('tr');
      var a = document.createElement('td'); a.textContent = Z.shown(r[0]);
      var b = document.createElement('td'); b.textContent = Z.shown(r[1]);
      tr.appendChild(a); tr.appendChild(b); body.appendChild(tr);
    });
    var bar = document.getElementById('zefInfoActions');
    while (bar.firstChild) bar.removeChild(bar.firstChild);
    (actions || []).forEach(function (a) {
      var btn = document.createElement('button');
      btn.type = 'button';
      btn.textContent = Z.shown(a.label);
      btn.addEventListener('click', function () { a.run(); });
      bar.appendChild(btn);
    });
    card.hidden = false;
    card.dataset.entityId = Z.text(entityId);
    tellAssistant(card, title, entityId);
  };
  // The assistant reads what the card says.
  function tellAssistant(card, title, entityId) {
    Z.send('onAgentInfoCard', { html: card.outerHTML, title: Z.shown(title), entity_id: Z.text(entityId) });
  }
  function putCell(tr, i, text) {
    var td = tr.cells[i] || tr.appendChild(document.createElement('td'));
    if (td.textContent === text) return false;
    td.textContent = text;
    return true;
  }
  // The card on screen given new values in place: a cell is written only where
  // its text changed and the actions are left as they are, so a control the
  // user has open (a list, a focused button) stays open across the updates.
  // True when anything changed.
  Z.refreshCard = function (title, rows, entityId) {
    var card = document.getElementById('zefInfoCard');
    var body = document.getElementById('zefInfoBody');
    var head = document.getElementById('zefInfoTitle');
    var changed = false;
    var t = Z.shown(title);
    if (head.textContent !== t) { head.textContent = t; changed = true; }
    rows = rows || [];
    rows.forEach(function (r, i) {
      var tr = body.rows[i];
      if (!tr) { tr = body.appendChild(document.createElement('tr')); changed = true; }
      if (putCell(tr, 0, Z.shown(r[0]))) changed = true;
      if (putCell(tr, 1, Z.shown(r[1]))) changed = true;
    });
    while (body.rows.length > rows.length) { body.removeChild(body.rows[body.rows.length - 1]); changed = true; }
    var key = Z.text(entityId);
    if (card.dataset.entityId !== key) { card.dataset.entityId = key; changed = true; }
    if (changed) tellAssistant(card, title, entityId);
    return changed;
  };
  Z.hideCard = function () {
    var card = document.getElementById('zefInfoCard');
    if (card.hidden) return;
    card.hidden = true;
    Z.call('onAgentInfoCardCleared');
  };
  // The scripts load after the page's elements (see page.js): the card is there.
  var closeBtn = document.getElementById('zefInfoClose');
  if (closeBtn) closeBtn.addEventListener('click', Z.hideCard);

  window.addEventListener('error', function (ev) {
    var msg = (ev && ev.message ? ev.message : 'error') + ' @' + (ev && ev.filename ? ev.filename : '') + ':' +
      (ev && ev.lineno ? ev.lineno : 0);
    Z.call('onJsError', msg);
  });
})();
