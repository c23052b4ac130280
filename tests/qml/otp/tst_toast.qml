import QtQuick 2.15
import QtTest 1.15
import "qrc:/qml/dialogs"

TestCase {
    id: testCase
    name: "Toasts"
    when: windowShown
    width: 400
    height: 300

    Component {
        id: toastComponent
        Toast {}
    }

    Component {
        id: managerComponent
        ToastManager { width: 400; height: 300 }
    }

    Component {
        id: spyComponent
        SignalSpy {}
    }

    function test_time_data() {
        return [
            { tag: "default", duration: undefined, time: 3000 },
            { tag: "given", duration: 1200, time: 1200 },
            { tag: "too short for its fades", duration: 100, time: 600 }
        ]
    }

    function test_time(data) {
        var toast = createTemporaryObject(toastComponent, testCase)
        if (data.duration === undefined)
            toast.show("Aviso")
        else
            toast.show("Aviso", data.duration)
        compare(toast.time, data.time)
        compare(toast.text, "Aviso")
        compare(toast.color, "#222222")
    }

    function test_fadesInAndOut() {
        var toast = createTemporaryObject(toastComponent, testCase)
        var finished = createTemporaryObject(spyComponent, testCase, { target: toast, signalName: "finished" })
        toast.show("Código OTP copiado", 800)
        tryCompare(toast, "opacity", 0.9, 1000)
        tryCompare(finished, "count", 1, 2000)
        compare(toast.opacity, 0)
    }

    function test_selfDestroyingToastGoes() {
        var toast = toastComponent.createObject(testCase, { selfDestroying: true })
        var holder = { gone: false }
        toast.Component.destruction.connect(function() { holder.gone = true })
        toast.show("Some", 600)
        tryVerify(function() { return holder.gone }, 2000)
    }

    function test_managerShowsNewestFirst() {
        var manager = createTemporaryObject(managerComponent, testCase)
        manager.show("primeiro", 1500)
        manager.show("segundo", 1500)
        compare(manager.count, 2)
        tryVerify(function() { return manager.itemAtIndex(0) && manager.itemAtIndex(1) })
        compare(manager.itemAtIndex(0).text, "segundo")
        compare(manager.itemAtIndex(1).text, "primeiro")
        verify(!manager.interactive)
        tryCompare(manager, "count", 0, 3000)
    }
}
