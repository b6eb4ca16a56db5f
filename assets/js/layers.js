// The layer panel's side of the page: base maps of the local tile server (order,
// bounds, opacity), weather tiles, vector layers and place names, and the
// category switches of assets, analyses, places and vessels. Hidden sets are
// kept here, so a redraw of a source does not bring a hidden category back.
window.__ZEF.withViewer(function (Z, C, viewer) {
  'use strict';
  var layers = viewer.imageryLayers;

  var L = Z.layers = {
    list: null,          // the tile server's layers.json, once read
    listPromise: null,
    base: {},            // identifier -> imagery layer of a ticked base map
    baseWanted: {},      // identifier -> ticked (an answer may come after an untick)
    order: [],           // identifiers, topmost first
    bounds: {},          // identifier -> info record
    opacity: {},         // identifier -> 0..1, kept for layers made later
    weather: {},         // identifier -> imagery layer
    vector: {},          // identifier -> data source
    vectorWanted: {},
    hidden: { asset: {}, analysis: {}, place: {}, ais: {} }
  };

  function tileServer() {
    var u = Z.text(Z.config.LOCAL_TILE_SERVER_URL || '');
    while (u.length && u.charAt(u.length - 1) === '/') u = u.slice(0, -1);
    return u;
  }

  function finite(v) { return typeof v === 'number' && isFinite(v); }

  // A usable rectangle in degrees, or null for a global layer: non-finite,
  // out-of-range or inverted bounds never reach the renderer.
  function rectangleOf(rec) {
    if (!rec || typeof rec !== 'object') return null;
    var w = rec.west, s = rec.south, e = rec.east, n = rec.north;
    if (!finite(w) || !finite(s) || !finite(e) || !finite(n)) return null;
    if (w < -180 || e > 180 || s < -90 || n > 90 || w >= e || s >= n) return null;
    return C.Rectangle.fromDegrees(w, s, e, n);
  }
  L.rectangleOf = rectangleOf;

  function loadList() {
    if (L.list) return Promise.resolve(L.list);
    if (L.listPromise) return L.listPromise;
    var base = tileServer();
    if (!base) return Promise.resolve([]);
    L.listPromise = fetch(base + '/layers.json', { headers: { Accept: 'application/json' } })
      .then(function (r) { if (!r.ok) throw new Error('HTTP ' + r.status); return r.json(); })
      .then(function (j) { L.list = Array.isArray(j) ? j : []; L.listPromise = null; return L.list; })
      .catch(function (e) { L.listPromise = null; console.error('[Layers] layers.json: ' + e); return []; });
    return L.listPromise;
  }

  function entryOf(list, id) {
    var name = id.indexOf('Local:') === 0 ? id.slice(6) : id;
    for (var i = 0; i < list.length; i++)
      if (list[i] && Z.text(list[i].name) === name) return list[i];
    return null;
  }

  function providerOf(entry, info) {
    var url = Z.text(entry.url || '');
    if (!/^[a-z]+:/i.test(url)) url = tileServer() + '/' + url.replace(/^\/+/, '');
    var opts = { url: url };
    var ml = info && Number.isInteger(info.maxLevel) ? info.maxLevel : entry.maxLevel;
    if (Number.isInteger(ml) && ml >= 0 && ml <= 30) opts.maximumLevel = ml;
    if (entry.tiling === 'geographic') opts.tilingScheme = new C.GeographicTilingScheme();
    // Bounds come only from the dock's info record: a layer it sends none for is global.
    var rect = rectangleOf(info);
    if (rect) opts.rectangle = rect;
    if (entry.scheme === 'tms') opts.url = url.replace('{y}', '{reverseY}');
    return new C.UrlTemplateImageryProvider(opts);
  }

  // Base maps stack directly above the shipped imagery (index 0), the
  // topmost of the order highest.
  function restack() {
    var ids = L.order.filter(function (id) { return L.base[id]; });
    Object.keys(L.base).forEach(function (id) { if (ids.indexOf(id) < 0) ids.push(id); });
    for (var i = ids.length - 1, pos = 1; i >= 0; i--, pos++) {
      var layer = L.base[ids[i]];
      var cur = layers.indexOf(layer);
      if (cur < 0) continue;
      while (cur > pos) { layers.lower(layer); cur--; }
      while (cur < pos) { layers.raise(layer); cur++; }
    }
    Z.redraw();
  }

  function applyOpacity(id, layer) {
    if (layer && (id in L.opacity)) layer.alpha = L.opacity[id];
  }

  Z.api.toggleBaseLayer = function (id, on) {
    id = Z.text(id);
    on = on === 1 || on === true || on === '1';
    L.baseWanted[id] = on;
    if (!on) {
      if (L.base[id]) { layers.remove(L.base[id], true); delete L.base[id]; Z.redraw(); }
      return Promise.resolve(false);
    }
    if (L.base[id]) return Promise.resolve(true);
    return loadList().then(function (list) {
      if (!L.baseWanted[id] || L.base[id]) return !!L.base[id];
      var entry = entryOf(list, id);
      if (!entry) { console.warn('[Layers] no base map ' + id); return false; }
      try {
        var layer = layers.addImageryProvider(providerOf(entry, L.bounds[id]), 1);
        L.base[id] = layer;
        applyOpacity(id, layer);
        restack();
        return true;
      } catch (e) {
        console.error('[Layers] base map ' + id + ': ' + e);
        return false;
      }
    });
  };

  Z.api.setBaseLayerOrder = function (ids) {
    L.order = (Array.isArray(ids) ? ids : []).map(Z.text);
    restack();
    return L.order.length;
  };

  Z.api.setBaseLayerBounds = function (map) {
    L.bounds = map && typeof map === 'object' ? map : {};
    return Object.keys(L.bounds).length;
  };

  Z.api.setLayerOpacity = function (id, value) {
    id = Z.text(id);
    var v = Number(value);
    if (!isFinite(v)) return false;
    v = Math.max(0, Math.min(1, v));
    L.opacity[id] = v;
    var layer = L.base[id] || L.weather[id];
    if (layer) layer.alpha = v;
    var ds = L.vector[id];
    if (ds) ds.entities.values.forEach(function (e) {
      if (e.polyline) e.polyline.material = C.Color.fromCssColorString('#c0392b').withAlpha(v);
    });
    if (Z.ais && id.indexOf('ais:') === 0) Z.ais.ds.show = v > 0;
    Z.redraw();
    return true;
  };

  // Weather tiles of the tile server, translucent, above the base maps.
  Z.api.toggleLayer = function (id, on) {
    id = Z.text(id);
    on = on === 1 || on === true || on === '1';
    if (!on) {
      if (L.weather[id]) { layers.remove(L.weather[id], true); delete L.weather[id]; Z.redraw(); }
      return false;
    }
    if (L.weather[id]) return true;
    var base = tileServer();
    if (!base) return false;
    var p = new C.UrlTemplateImageryProvider({
      url: base + '/weather/' + encodeURIComponent(id) + '/{z}/{x}/{y}.png', maximumLevel: 8
    });
    var layer = layers.addImageryProvider(p);
    layer.alpha = id in L.opacity ? L.opacity[id] : (id === 'temperature' ? 0.6 : 0.8);
    L.weather[id] = layer;
    Z.redraw();
    return true;
  };

  // Vector layers: GeoJSON of the tile server, one data source each.
  function loadVector(id, key) {
    var base = tileServer();
    if (!base) return Promise.resolve(false);
    return C.GeoJsonDataSource.load(base + '/vektor/' + encodeURIComponent(key) + '.geojson', {
      // On the ground: lines at 0 m sink into the terrain and show as scattered dashes.
      stroke: C.Color.fromCssColorString('#c0392b'), strokeWidth: 2, fill: C.Color.TRANSPARENT,
      clampToGround: true
    }).then(function (ds) {
      if (!L.vectorWanted[id] || L.vector[id]) return !!L.vector[id];
      ds.name = id;
      ds.entities.values.forEach(function (e) {
        if (e.billboard) {
          e.billboard = undefined;
          e.point = new C.PointGraphics({ pixelSize: 5, color: C.Color.WHITE, heightReference: C.HeightReference.CLAMP_TO_GROUND });
          e.label = new C.LabelGraphics({ text: Z.shown(e.properties && e.properties.name ? e.properties.name.getValue() : ''),
            heightReference: C.HeightReference.CLAMP_TO_GROUND,
            font: '12px sans-serif', pixelOffset: new C.Cartesian2(0, -12), fillColor: C.Color.WHITE,
            showBackground: true, backgroundColor: C.Color.BLACK.withAlpha(0.5) });
        }
      });
      viewer.dataSources.add(ds);
      L.vector[id] = ds;
      Z.redraw();
      return true;
    }).catch(function (e) { console.error('[Layers] vector ' + id + ': ' + e); return false; });
  }

  Z.api.toggleVektorKatman = function (id, on) {
    id = Z.text(id);
    L.vectorWanted[id] = !!on;
    if (!on) {
      if (L.vector[id]) { viewer.dataSources.remove(L.vector[id], true); delete L.vector[id]; Z.redraw(); }
      return Promise.resolve(false);
    }
    if (L.vector[id]) return Promise.resolve(true);
    return loadVector(id, id.replace(/^vektor:/, ''));
  };

  Z.api.toggleYerAdlari = function (on) { return window.toggleVektorKatman('vektor:yerler', on); };

  // ---- categories ---------------------------------------------------------
  // Which family and category an entity of a source belongs to.
  var SCENE_KINDS = { radar: 'radars', launcher: 'ballistic', route: 'routes', flight_path: 'routes',
    waypoint: 'routes', waypoints: 'routes' };
  // Untagged labels of the scene belong to a radar ("name · range") or a route ("name").
  function sceneNames(ds) {
    var n = { radar: [], route: {} };
    ds.entities.values.forEach(function (e) {
      var r = e.zefRecord;
      if (!r || r.name === undefined || r.name === null) return;
      // As the labels write them.
      if (e.zefKind === 'radar') n.radar.push(Z.drawable.label(r.name) + ' · ');
      if (e.zefKind === 'route') n.route[Z.drawable.label(r.name)] = true;
    });
    return n;
  }
  function sceneCategory(e, names) {
    var id = Z.text(e.id);
    if (e.zefKind && SCENE_KINDS[e.zefKind]) return SCENE_KINDS[e.zefKind];
    if (/^radar_/.test(id)) return 'radars';
    if (/^(lp_|trajectory_|ballistic_setup)/.test(id)) return 'ballistic';
    if (/^(route_|flight_path)/.test(id)) return 'routes';
    if (names && e.label && e.label.text) {
      var t = Z.text(e.label.text.getValue ? e.label.text.getValue() : e.label.text);
      if (names.radar.some(function (p) { return t.indexOf(p) === 0; })) return 'radars';
      if (names.route[t]) return 'routes';
    }
    return null;
  }
  // Sources hidden as a whole by one category.
  var WHOLE = { asset: { defense: ['defense'], obstacles: ['obstacles'], custom_shapes: ['shapes'] },
    analysis: { detection: ['detectionMarks'] } };

  function sourceNamed(name) {
    var all = viewer.dataSources;
    for (var i = 0; i < all.length; i++) if (all.get(i).name === name) return all.get(i);
    return null;
  }

  function entityShown(fam, e, srcName, names) {
    var h = L.hidden[fam];
    if (fam === 'asset' && srcName === 'scene') { var c = sceneCategory(e, names); return !(c && h[c]); }
    if (fam === 'place' && srcName === 'places') {
      var r = e.zefRecord || {};
      var cat = r.category !== undefined ? r.category : r.kategori;
      return !(cat !== undefined && h[Z.text(cat)]);
    }
    if (fam === 'ais' && srcName === 'ais') {
      var rec = e.zefRecord || {};
      return !h[Z.text(rec.ship_type_cat || 'other')];
    }
    return true;
  }

  // The hidden sets on the entities of a source, or only on `list` of them.
  function applySource(ds, list) {
    if (!ds) return;
    var name = ds.name;
    var fams = name === 'scene' ? ['asset'] : name === 'places' ? ['place'] : name === 'ais' ? ['ais'] : [];
    if (!fams.length) return;
    var names = name === 'scene' ? sceneNames(ds) : null;
    (list || ds.entities.values).forEach(function (e) {
      var show = fams.every(function (f) { return entityShown(f, e, name, names); });
      if (name === 'ais' && Z.ais && Z.ais.filter && !Z.ais.filter.has(e.zefId)) show = false;
      if (e.show !== show) e.show = show;
    });
  }

  // For a source restyled in place: no entity is added, so no watcher sees it.
  L.applySource = applySource;

  function applyWhole(fam) {
    var table = WHOLE[fam] || {};
    Object.keys(table).forEach(function (cat) {
      table[cat].forEach(function (n) { var ds = sourceNamed(n); if (ds) ds.show = !L.hidden[fam][cat]; });
    });
    if (fam === 'analysis' && window.ZEF && window.ZEF.detectionLayer)
      window.ZEF.detectionLayer.points.show = window.ZEF.detectionLayer.symbols.show = !L.hidden.analysis.detection;
    if (fam === 'analysis') applyCoverage();
  }

  function applyCoverage() {
    var hide = !!L.hidden.analysis.coverage;
    var ZEF = window.ZEF || {};
    [ZEF.coverageByAlt, ZEF.mergedByAlt].forEach(function (byAlt) {
      if (!byAlt) return;
      Object.keys(byAlt).forEach(function (alt) {
        (byAlt[alt] || []).forEach(function (id) { coverageEntity(viewer.entities.getById(id), hide); });
      });
    });
  }
  // Only what the layer hid comes back: an altitude switched off stays off.
  function coverageEntity(e, hide) {
    if (!e) return;
    if (hide && e.show) { e.show = false; e.zefHiddenByLayer = true; }
    else if (!hide && e.zefHiddenByLayer) { e.show = true; delete e.zefHiddenByLayer; }
  }
  // Coverage drawn while the layer is off arrives hidden.
  var COVERAGE_ID = /^(coverage_|merged_cov_)/;
  viewer.entities.collectionChanged.addEventListener(function (col, added) {
    if (!added || !added.length || !L.hidden.analysis.coverage) return;
    added.forEach(function (e) { if (COVERAGE_ID.test(Z.text(e.id))) coverageEntity(e, true); });
  });

  // New entities of a watched source take the hidden sets at once. Live
  // sources add one entity per event, so only the new ones are looked at; the
  // scene and places come in one event per drawing pass, which may restyle an
  // unnamed entity into another category, so the whole source is.
  var watched = {};
  var PASS_DRAWN = { scene: true, places: true };
  function watch(ds) {
    if (!ds || watched[ds.name] === ds) return;
    watched[ds.name] = ds;
    ds.entities.collectionChanged.addEventListener(function (col, added) {
      if (added && added.length) applySource(ds, PASS_DRAWN[ds.name] ? null : added);
    });
    applySource(ds);
  }
  function watchAll() {
    ['scene', 'places', 'ais'].forEach(function (n) { watch(sourceNamed(n)); });
  }
  viewer.dataSources.dataSourceAdded.addEventListener(function (col, ds) {
    if (['scene', 'places', 'ais'].indexOf(ds.name) >= 0) watch(ds);
    Object.keys(WHOLE).forEach(applyWhole);
  });
  watchAll();

  // AIS filters recompute show; the hidden vessel classes stay hidden.
  if (Z.ais && Z.ais.apply) {
    var aisApply = Z.ais.apply;
    Z.ais.apply = function () { aisApply(); applySource(Z.ais.ds); viewer.scene.requestRender(); };
  }

  function toggleCategory(fam, cat, on) {
    cat = Z.text(cat);
    if (on === true || on === 1 || on === 'true') delete L.hidden[fam][cat];
    else L.hidden[fam][cat] = true;
    watchAll();
    Object.keys(watched).forEach(function (n) { applySource(watched[n]); });
    applyWhole(fam);
    Z.redraw();
    return !L.hidden[fam][cat];
  }

  Z.api.toggleEntityCategory = function (cat, on) { return toggleCategory('asset', cat, on); };
  Z.api.toggleAnalysisCategory = function (cat, on) { return toggleCategory('analysis', cat, on); };
  Z.api.togglePlaceCategory = function (cat, on) { return toggleCategory('place', cat, on); };
  Z.api.toggleAISLayer = function (cat, on) { return toggleCategory('ais', cat, on); };
  // ---- airspaces and satellites ---------------------------------------------
  // The feeds' drawings tag their entities: an airspace record with zefKaynak
  // (source key), zefKat (category key) and zefId (record id), a satellite with
  // zefSinif (orbit class) and zefTakim (group); untagged ones are read from
  // their record. A source or class shows only once the dock has switched it on.
  // Keyed by names and record ids from outside: no prototype, so 'constructor' is just a key.
  function dict() { return Object.create(null); }
  var A = L.airspace = { sources: dict(), classes: dict(), hidden: dict() };
  var S = L.satellite = { classes: dict(), groups: dict() };
  function isOn(v) { return v === true || v === 1 || v === 'true' || v === '1'; }

  function airspaceKeys(e) {
    var r = e.zefRecord || {};
    var p = r.properties && typeof r.properties === 'object' ? r.properties : r;
    if (e.zefKaynak === undefined) return null;
    return { src: Z.text(e.zefKaynak), cat: Z.text(e.zefKat !== undefined ? e.zefKat : p._kat),
      id: Z.text(e.zefId !== undefined ? e.zefId : p._id) };
  }
  function airspaceShown(e) {
    var k = airspaceKeys(e);
    if (!k) return true;
    if (!A.sources[k.src]) return false;
    if (A.classes[k.src + ':' + k.cat] === false) return false;
    var h = A.hidden[k.src];
    return !(h && h[k.id]);
  }
  function satelliteKeys(e) {
    var r = e.zefRecord || {};
    var cls = e.zefSinif !== undefined ? e.zefSinif : r.orbit !== undefined ? r.orbit : r.orbit_class;
    if (cls === undefined || cls === null) return null;
    var g = e.zefTakim !== undefined ? e.zefTakim : r.takim;
    return { cls: Z.text(cls).toLowerCase(), group: Z.text(g) };
  }
  function satelliteShown(e) {
    var k = satelliteKeys(e);
    if (!k) return true;
    if (!S.classes[k.cls]) return false;
    return S.groups[k.cls + ':' + k.group] !== false;
  }
  function isAirspaceSource(ds) { return !!ds && /^openaip/.test(Z.text(ds.name)); }
  function isSatelliteSource(ds) { return !!ds && ds.name === 'satellites'; }

  function applyLive(ds, list) {
    if (!ds) return;
    var sat = isSatelliteSource(ds);
    if (!sat && !isAirspaceSource(ds)) return;
    var filter = sat && Z.sat && Z.sat.ds === ds ? Z.sat.filter : null;
    (list || ds.entities.values).forEach(function (e) {
      var show = sat ? satelliteShown(e) && (!filter || filter.has(e.zefId)) : airspaceShown(e);
      if (e.show !== show) e.show = show;
    });
  }
  function liveSources(test) {
    var out = [];
    for (var i = 0; i < viewer.dataSources.length; i++) {
      var ds = viewer.dataSources.get(i);
      if (test(ds)) out.push(ds);
    }
    return out;
  }
  var liveWatched = [];
  function watchLive(ds) {
    if (liveWatched.indexOf(ds) >= 0) return;
    liveWatched.push(ds);
    ds.entities.collectionChanged.addEventListener(function (col, added) {
      if (!added || !added.length) return;
      applyLive(ds, added);
      // Drawings add first and tag after, so look again once they are done.
      var later = added.slice();
      setTimeout(function () { applyLive(ds, later); Z.redraw(); }, 0);
    });
    applyLive(ds);
  }
  function refreshLive(test) {
    liveSources(test).forEach(function (ds) { watchLive(ds); applyLive(ds); });
    Z.redraw();
  }
  viewer.dataSources.dataSourceAdded.addEventListener(function (col, ds) {
    if (isAirspaceSource(ds) || isSatelliteSource(ds)) watchLive(ds);
  });
  viewer.dataSources.dataSourceRemoved.addEventListener(function (col, ds) {
    var i = liveWatched.indexOf(ds);
    if (i >= 0) liveWatched.splice(i, 1);
  });
  liveSources(function (ds) { return isAirspaceSource(ds) || isSatelliteSource(ds); }).forEach(watchLive);
  // The satellite filter recomputes show; the dock's classes and groups stay applied.
  if (Z.sat && Z.sat.apply) {
    var satApply = Z.sat.apply;
    Z.sat.apply = function () { satApply(); applyLive(Z.sat.ds); viewer.scene.requestRender(); };
  }

  Z.api.toggleOpenAIPEntityLayer = function (src, on) {
    A.sources[Z.text(src)] = isOn(on);
    refreshLive(isAirspaceSource);
    return A.sources[Z.text(src)];
  };
  // {"source:category": visible, ...}; categories not named keep their state.
  Z.api.setAirspaceClassesler = function (map) {
    if (!map || typeof map !== 'object') return 0;
    var n = 0;
    Object.keys(map).forEach(function (k) { A.classes[Z.text(k)] = isOn(map[k]); n++; });
    refreshLive(isAirspaceSource);
    return n;
  };
  // The complete hidden list of a source, never a change to an earlier one.
  Z.api.setOpenAIPKayitGizli = function (src, ids) {
    var h = dict();
    (Array.isArray(ids) ? ids : []).forEach(function (id) { h[Z.text(id)] = true; });
    A.hidden[Z.text(src)] = h;
    refreshLive(isAirspaceSource);
    return Object.keys(h).length;
  };
  Z.api.toggleSatelliteLayer = function (cls, on) {
    S.classes[Z.text(cls).toLowerCase()] = isOn(on);
    refreshLive(isSatelliteSource);
    return S.classes[Z.text(cls).toLowerCase()];
  };
  // {"class:group": visible, ...}; a group name may hold further colons.
  Z.api.setSatelliteTakimlar = function (map) {
    if (!map || typeof map !== 'object') return 0;
    var n = 0;
    Object.keys(map).forEach(function (k) { S.groups[Z.text(k)] = isOn(map[k]); n++; });
    refreshLive(isSatelliteSource);
    return n;
  };
  Z.api.setSatelliteTakim = function (cls, group, on) {
    S.groups[Z.text(cls).toLowerCase() + ':' + Z.text(group)] = isOn(on);
    refreshLive(isSatelliteSource);
    return isOn(on);
  };
});
