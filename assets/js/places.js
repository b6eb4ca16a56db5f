// Place pins and point obstacles as the window sends them, the place card the
// window builds, and the fly-to of a card's links. A pin with no finite
// position is skipped: one NaN in a position halts the whole rendering.
window.__ZEF.withViewer(function (Z, C, viewer) {
  'use strict';
  var ZEF = window.ZEF;
  var D = Z.drawable;

  function finite(v) { var n = Number(v); return v !== null && v !== '' && isFinite(n) ? n : NaN; }
  function text(v) { return v === undefined || v === null ? '' : String(v); }

  var GRAPHICS = ['point', 'billboard', 'label', 'cylinder', 'ellipse', 'polyline', 'polygon'];

  // Replaces a source's entities by exactly the given ones (by id); others go.
  // `only`: the specs are one record's (that client id); the rest stay.
  // A long list is drawn a part at a time, what is on view first: each part is
  // a task of its own, so the globe draws between them and shows the records
  // on view while the rest are still to come (the globe says how many).
  var PART = 2000;
  var waiting = {};
  function left() {
    var n = 0;
    Object.keys(waiting).forEach(function (k) { n += waiting[k].specs.length - waiting[k].at; });
    return n;
  }
  Z.drawingLeft = left;
  function apply(ds, list) {
    list.forEach(function (s) {
      // Restyled in place: a removal and an addition of one id in a batch would leave stale graphics.
      var e = ds.entities.getById(s.spec.id);
      if (e) {
        GRAPHICS.forEach(function (k) { e[k] = s.spec[k]; });
        e.position = s.spec.position;
        e.name = s.spec.name;
      } else {
        e = ds.entities.add(s.spec);
      }
      Object.keys(s.tags).forEach(function (k) { e[k] = s.tags[k]; });
      e.zefCid = Z.cidOf(s.tags.zefRecord);
      if (ZEF.APP6) ZEF.APP6.bagla(e, s.ref || null, s.paint || null, s.base);
    });
  }
  function onView(specs) {
    var view = viewer.camera.computeViewRectangle(), C2 = C.Cartographic, at = new C2();
    if (!view) return specs;
    var near = [], far = [];
    specs.forEach(function (s) {
      var c = s.spec.position ? C2.fromCartesian(s.spec.position, undefined, at) : null;
      (c && C.Rectangle.contains(view, c) ? near : far).push(s);
    });
    return near.concat(far);
  }
  function nextPart(name) {
    var w = waiting[name];
    if (!w) return;
    w.timer = null;
    var ds = w.ds;
    ds.entities.suspendEvents();
    try {
      apply(ds, w.specs.slice(w.at, w.at + PART));
      w.at += PART;
      D.dropLeftOut(ds);
    } finally {
      ds.entities.resumeEvents();
    }
    if (w.at < w.specs.length) {
      w.timer = setTimeout(function () { nextPart(name); }, 0);
    } else {
      delete waiting[name];
      if (Z.layers && Z.layers.applySource) Z.layers.applySource(ds);
    }
    Z.redraw();
  }
  function reconcile(ds, specs, only) {
    var w = waiting[ds.name];
    var mine = null;
    if (only !== undefined) {
      mine = {};
      ds.entities.values.forEach(function (e) { if (e.zefCid === only) mine[e.id] = true; });
      // The record drawn alone now is newer than its place in a list still being drawn.
      if (w) {
        var rest = w.specs.slice(w.at).filter(function (s) { return Z.cidOf(s.tags.zefRecord) !== only; });
        w.specs = rest;
        w.at = 0;
      }
    } else if (w) {
      if (w.timer !== null) clearTimeout(w.timer);
      delete waiting[ds.name];
    }
    ds.entities.suspendEvents();
    var keep = {}, list = [];
    try {
      specs.forEach(function (s) {
        if (keep[s.spec.id]) return;
        keep[s.spec.id] = true;
        list.push(s);
      });
      var parted = !mine && list.length > PART;
      if (parted) list = onView(list);
      apply(ds, parted ? list.slice(0, PART) : list);
      if (mine) Object.keys(mine).forEach(function (id) { if (!keep[id]) ds.entities.removeById(id); });
      else ds.entities.values.slice().forEach(function (e) { if (!keep[e.id]) ds.entities.remove(e); });
      D.dropLeftOut(ds);
      if (parted) {
        waiting[ds.name] = { ds: ds, specs: list, at: PART, timer: setTimeout(function () { nextPart(ds.name); }, 0) };
        if (Z.drawingBegun) Z.drawingBegun();
      }
    } finally {
      ds.entities.resumeEvents();
    }
    return mine ? ds.entities.values.length : Math.max(ds.entities.values.length, list.length);
  }
  // A place taken off the globe does not come back with a part still to be drawn.
  function unwait(ds, id) {
    var w = waiting[ds.name];
    if (!w) return;
    w.specs = w.specs.slice(w.at).filter(function (s) { return s.spec.id !== id; });
    w.at = 0;
  }

  function symbolImage(sidc) { return sidc ? ZEF.APP6.sembol(sidc, { size: 30 }) : null; }

  // The place's symbol code in its identity: the told look, else its own code
  // (one that is not valid draws the unknown frame), else its category's.
  function placeSidc(p, look) {
    return window.APP6.sidcFor(Object.assign({}, p, { teshis: ZEF.APP6.cizimKodu(look, p.teshis) }));
  }

  function labelOf(t, dy) {
    return { text: D.label(t), font: '13px sans-serif', fillColor: C.Color.WHITE, outlineColor: C.Color.BLACK,
      outlineWidth: 2, style: C.LabelStyle.FILL_AND_OUTLINE, pixelOffset: new C.Cartesian2(0, dy),
      verticalOrigin: C.VerticalOrigin.BOTTOM, disableDepthTestDistance: Z.labelDepth(),
      distanceDisplayCondition: Z.labelNear() };
  }

  function placeSpec(p) {
    var at = D.position('place', p, p.lat, p.lon, p.alt, 'place');
    if (!at) return null;
    var spec = { id: 'place_' + text(p.id), name: text(p.name), position: at };
    var img = Z.app6 && window.APP6 ? symbolImage(placeSidc(p, null)) : null;
    var shown;
    if (img) {
      spec.billboard = { image: img, verticalOrigin: C.VerticalOrigin.CENTER,
        disableDepthTestDistance: Z.nearDepth() };
      shown = D.label(p.name);
      spec.label = labelOf(shown, -22);
    } else {
      shown = (p.emoji ? D.label(p.emoji) + ' ' : '📍 ') + D.label(p.name);
      spec.label = labelOf(shown, 0);
      spec.point = { pixelSize: 6, color: C.Color.GOLD, outlineColor: C.Color.BLACK, outlineWidth: 1,
        disableDepthTestDistance: Z.nearDepth() };
    }
    return { spec: spec, tags: { zefKind: 'place', zefRecord: p }, ref: p.teshis_kaynak, base: p.teshis,
      paint: function (e, look) { paintPlace(e, look, p, shown); } };
  }

  // A place in its identity: the APP-6D symbol with the identity's digits, or
  // the point in the identity's colour; the label carries the context letter.
  function paintPlace(e, look, p, shown) {
    if (e.billboard) {
      var img = symbolImage(placeSidc(p, look));
      if (img) e.billboard.image = img;
    }
    if (e.point) e.point.color = look ? look.renkC : C.Color.GOLD;
    if (e.label) e.label.text = ZEF.APP6.harfli(shown, look);
  }

  Z.api.visualizePlaces = function (places) {
    var list = Array.isArray(places) ? places : [];
    Z.lastPlaces = list;
    var specs = [];
    var ds = Z.source('places');
    var n;
    Z.passBegin(['place']);
    try {
      list.forEach(function (p) {
        if (!p || typeof p !== 'object') return;
        var s = placeSpec(p);
        if (s) specs.push(s);
      });
      n = reconcile(ds, specs);
    } finally {
      Z.passEnd();
    }
    // A pin whose category changed in place takes that category's hidden state.
    if (Z.layers && Z.layers.applySource) Z.layers.applySource(ds);
    Z.redraw();
    return n;
  };

  Z.api.removePlacePin = function (id) {
    var key = 'place_' + text(id);
    var ds = Z.source('places');
    unwait(ds, key);
    var e = ds.entities.getById(key);
    if (e) ds.entities.remove(e);
    if (Array.isArray(Z.lastPlaces))
      Z.lastPlaces = Z.lastPlaces.filter(function (p) { return !p || text(p.id) !== text(id); });
    Z.redraw();
    return !!e;
  };

  function cssColor(t, fallback) {
    try { return C.Color.fromCssColorString(text(t)) || fallback; } catch (e) { return fallback; }
  }

  // An obstacle: its marker (the application's point, or its APP-6D symbol in that
  // mode) and, with a radius, a cylinder of its height standing on alt_msl.
  Z.api.visualizeObstacles = function (list) {
    Z.passBegin(['obstacle']);
    try {
      return drawObstacles(list);
    } finally {
      Z.passEnd();
    }
  };
  function drawObstacles(list) {
    var arr = Array.isArray(list) ? list : [];
    Z.lastObstacles = arr;
    var specs = [], seen = {};
    arr.forEach(function (o) { obstacleSpecs(o, seen, specs); });
    var n = reconcile(Z.source('obstacles'), specs);
    Z.redraw();
    return n;
  }
  function obstacleSpecs(o, seen, specs) {
    if (!o || typeof o !== 'object') return;
    var lat = finite(o.lat), lon = finite(o.lon);
    if (!isFinite(lat) || !isFinite(lon)) {
      D.refuse('obstacle', o, 'obstacle', D.pointFault(o.lat, o.lon) || 'position is no number');
      return;
    }
    var id = 'obstacle_' + text(o.id);
    if (seen[id]) return;
    var base = D.height('obstacle', o, o.alt_msl, 'obstacle');
    if (base === null) return;
    var h = finite(o.height); if (!isFinite(h) || h <= 0) h = 1;
    if (D.extrusion('obstacle', o, base, h, 'obstacle') === null) return;
    var top = D.position('obstacle', o, lat, lon, base + h, 'obstacle');
    if (!top) return;
    seen[id] = true;
    lon = D.wrapLon(lon);
    var r = D.radius('obstacle', o, o.radius, 'obstacle body');
    var color = cssColor(o.color, C.Color.SANDYBROWN);
    var tags = { zefKind: 'obstacle', zefRecord: o };
    var marker = { id: id, name: text(o.name), position: top,
      label: labelOf(o.name, Z.app6 ? -28 : -12) };
    if (Z.app6) {
      marker.billboard = { image: ZEF.APP6.simge('obstacle', null, null) || ZEF.APP6.nokta(color.toCssColorString()), verticalOrigin: C.VerticalOrigin.CENTER,
        disableDepthTestDistance: Z.nearDepth() };
    } else {
      marker.point = { pixelSize: 10, color: color, outlineColor: C.Color.WHITE, outlineWidth: 2,
        disableDepthTestDistance: Z.nearDepth() };
    }
    var auto = { renk: color, etiket: D.label(o.name), tur: 'obstacle' };
    var paint = function (e, look) { ZEF.APP6.boya(e, look, auto); };
    specs.push({ spec: marker, tags: tags, ref: o.teshis_kaynak, base: o.teshis, paint: paint });
    if (r) {
      // The body keeps the obstacle's own colour; it only answers to the identity menu.
      specs.push({ spec: { id: id + '_pin', name: text(o.name), position: C.Cartesian3.fromDegrees(lon, lat, base + h / 2),
        cylinder: { length: h, topRadius: r, bottomRadius: r, material: color.withAlpha(0.6),
          outline: true, outlineColor: color } }, tags: tags, ref: o.teshis_kaynak, base: o.teshis });
    }
  }

  // One place or obstacle drawn again alone (see updateRecords).
  function isRecord(x) { return !!x && typeof x === 'object'; }
  Z.recordKinds.place = {
    source: 'places', passKinds: ['place'], match: isRecord,
    list: function () { return Z.lastPlaces = Array.isArray(Z.lastPlaces) ? Z.lastPlaces : []; },
    drawOne: function (ds, p, cid) {
      var s = p ? placeSpec(p) : null;
      reconcile(ds, s ? [s] : [], cid);
    }
  };
  Z.recordKinds.obstacle = {
    source: 'obstacles', passKinds: ['obstacle'], match: isRecord,
    list: function () { return Z.lastObstacles = Array.isArray(Z.lastObstacles) ? Z.lastObstacles : []; },
    drawOne: function (ds, o, cid) {
      var specs = [];
      if (o) obstacleSpecs(o, {}, specs);
      reconcile(ds, specs, cid);
    }
  };

  // The window's own card: its HTML is built and escaped by the window.
  Z.api.showCustomInfoCard = function (title, html, entityId) {
    var card = document.getElementById('zefInfoCard');
    var body = document.getElementById('zefInfoBody');
    document.getElementById('zefInfoTitle').textContent = Z.shown(title);
    body.innerHTML = text(html);
    var bar = document.getElementById('zefInfoActions');
    while (bar.firstChild) bar.removeChild(bar.firstChild);
    var id = text(entityId);
    if (/^place_/.test(id)) {
      var btn = document.createElement('button');
      btn.type = 'button';
      btn.textContent = '✏️ Düzenle';
      btn.addEventListener('click', function () { Z.send('onShapeOrObstacleEdit', { id: id }); });
      bar.appendChild(btn);
    }
    card.hidden = false;
    card.dataset.entityId = id;
    Z.send('onAgentInfoCard', { html: card.outerHTML, title: Z.shown(title), entity_id: id });
    Z.redraw();
    return true;
  };

  // Flies to a linked place and asks the window for its card.
  Z.api.flyToPlacePin = function (id) {
    var rec = null;
    (Array.isArray(Z.lastPlaces) ? Z.lastPlaces : []).forEach(function (p) {
      if (!rec && p && text(p.id) === text(id)) rec = p;
    });
    if (!rec) return false;
    // A place the globe does not draw takes no camera there either.
    var why = D.pointFault(rec.lat, rec.lon, rec.alt);
    if (why) {
      Z.toast('"' + D.label(rec.name) + '" is not on the map: ' + why, 5000);
      console.warn('[Places] no flight to ' + JSON.stringify(text(rec.name)) + ': ' + why);
      return false;
    }
    var alt = finite(rec.alt); if (!isFinite(alt)) alt = 0;
    viewer.camera.flyTo({ destination: C.Cartesian3.fromDegrees(finite(rec.lon), finite(rec.lat),
      Math.max(alt + 1000, 2000)), duration: 1.5,
      complete: function () { Z.send('onPlaceClicked', { placeId: text(id) }); } });
    return true;
  };

  // A click on a pin tells the window which place, and opens the pin's card.
  Z.onGesture('click', 'place', Z.PRIORITY.PLACE, function (ctx) {
    var e = ctx.entity();
    if (!e || e.zefKind !== 'place') return false;
    Z.send('onPlaceClicked', { placeId: Z.text(e.zefRecord && e.zefRecord.id) });
    Z.cardFor(e);
    return true;
  });
});

// Esc's scripts ask the drawing and measuring tools whether they are busy through
// these two flags; tools.js loads after this file, so they are added once the page is up.
window.addEventListener('load', function () {
  var flag = function (obj, name, fn) {
    if (obj && !(name in obj)) Object.defineProperty(obj, name, { get: fn });
  };
  flag(window.ZEF_Draw, '_isDrawing', function () { return !!window.ZEF_Draw.isActive(); });
  flag(window.ZEF_Measure, '_isActive', function () { return !!window.ZEF_Measure.isActive(); });
});
