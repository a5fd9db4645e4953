// The module as COM sees it: class object, factory, object counting, the
// driver's interfaces and aggregation.
#include "classid.h"
#include "driverfixture.h"

#include <atomic>

namespace {

// An object that aggregates the driver and counts what reaches it.
class OuterUnknown : public IUnknown {
  public:
    // Refuses every interface and counts each query, so the tests can tell when the driver
    // forwarded a call to it.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
        ++queries;
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--refs); }

    // Starts at 1, like a reference held by whoever created the outer object.
    std::atomic<int> refs{1};
    std::atomic<int> queries{0};
};

class ComServerTest : public DriverFixture {
  protected:
    ComServerTest() : DriverFixture("") {}

    IClassFactory* factory() {
        IClassFactory* result = nullptr;
        // Uses EXPECT because ASSERT can only appear in functions returning void; on failure the
        // caller gets the null result.
        EXPECT_EQ(
            module->getClassObject(CLSID_MireltoASIO, IID_IClassFactory, reinterpret_cast<void**>(&result)),
            S_OK);
        return result;
    }
};

// {11111111-2222-3333-4444-555555555555}
constexpr GUID kForeignId = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};

TEST_F(ComServerTest, ClassObjectOnlyForOurClassAndFactoryInterfaces) {
    struct Case {
        const CLSID* classId;
        const IID* interfaceId;
        HRESULT expected;
    };
    // The class object answers only for the driver's class. It serves IClassFactory and IUnknown,
    // and never IASIO or any unknown interface.
    const Case cases[] = {
        {&CLSID_MireltoASIO, &IID_IClassFactory, S_OK},
        {&CLSID_MireltoASIO, &IID_IUnknown, S_OK},
        {&kForeignId, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
        {&CLSID_MireltoASIO, &CLSID_MireltoASIO, E_NOINTERFACE}, // IASIO is served by the object, not here
        {&CLSID_MireltoASIO, &kForeignId, E_NOINTERFACE},
    };
    for (const Case& c : cases) {
        IUnknown* object = nullptr;
        EXPECT_EQ(module->getClassObject(*c.classId, *c.interfaceId, reinterpret_cast<void**>(&object)),
                  c.expected);
        if (c.expected == S_OK) {
            ASSERT_NE(object, nullptr);
            // Zero means the class object held no reference beyond the one it handed out.
            EXPECT_EQ(object->Release(), 0u);
        }
    }
}

TEST_F(ComServerTest, FactoryInterfacesAndArguments) {
    IClassFactory* classFactory = factory();
    ASSERT_NE(classFactory, nullptr);
    // Starts as a non-null value, so the E_NOINTERFACE case below can show that the out-pointer
    // was cleared.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(classFactory->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    EXPECT_EQ(classFactory->QueryInterface(kForeignId, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(classFactory->QueryInterface(IID_IUnknown, &object), S_OK);
    EXPECT_EQ(object, static_cast<void*>(classFactory));
    // Querying IUnknown returned the factory itself with a reference added. Releasing that leaves
    // the one reference that factory() handed out.
    EXPECT_EQ(classFactory->Release(), 1u);

    EXPECT_EQ(classFactory->CreateInstance(nullptr, CLSID_MireltoASIO, nullptr), E_POINTER);
    OuterUnknown outer;
    // With an outer object, only IUnknown may be requested. Asking for IASIO by its class
    // identifier is refused.
    EXPECT_EQ(classFactory->CreateInstance(&outer, CLSID_MireltoASIO, &object), E_NOINTERFACE);
    // An interface the driver does not have: the new object goes again.
    EXPECT_EQ(classFactory->CreateInstance(nullptr, IID_IClassFactory, &object), E_NOINTERFACE);
    // The failed creations left no object counted against the module, so it may unload.
    EXPECT_EQ(module->canUnloadNow(), S_OK);
    EXPECT_EQ(classFactory->Release(), 0u);
}

TEST_F(ComServerTest, ModuleStaysWhileObjectsOrLocksLive) {
    EXPECT_EQ(module->canUnloadNow(), S_OK);
    ASSERT_NE(createDriver(), nullptr);
    EXPECT_EQ(module->canUnloadNow(), S_FALSE);
    EXPECT_EQ(driver->Release(), 0u);
    driver = nullptr;
    EXPECT_EQ(module->canUnloadNow(), S_OK);

    IClassFactory* classFactory = factory();
    ASSERT_NE(classFactory, nullptr);
    EXPECT_EQ(classFactory->LockServer(TRUE), S_OK);
    EXPECT_EQ(module->canUnloadNow(), S_FALSE);
    EXPECT_EQ(classFactory->LockServer(FALSE), S_OK);
    EXPECT_EQ(module->canUnloadNow(), S_OK);
    classFactory->Release();
}

TEST_F(ComServerTest, DriverAnswersIasioUnderItsClassId) {
    ASSERT_NE(createDriver(), nullptr);
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(driver->QueryInterface(CLSID_MireltoASIO, nullptr), E_POINTER);
    EXPECT_EQ(driver->QueryInterface(IID_IClassFactory, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);

    IUnknown* unknown = nullptr;
    EXPECT_EQ(driver->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    ASSERT_NE(unknown, nullptr);
    IASIO* again = nullptr;
    // The driver's IUnknown leads back to the same IASIO pointer. Each of the three references
    // gained from the two queries and the AddRef is released, bringing the count down to 1.
    EXPECT_EQ(unknown->QueryInterface(CLSID_MireltoASIO, reinterpret_cast<void**>(&again)), S_OK);
    EXPECT_EQ(again, driver);
    EXPECT_EQ(again->Release(), 2u);
    EXPECT_EQ(unknown->Release(), 1u);
    EXPECT_EQ(driver->AddRef(), 2u);
    EXPECT_EQ(driver->Release(), 1u);
}

TEST_F(ComServerTest, AggregatedDriverForwardsToItsOuterObject) {
    IClassFactory* classFactory = factory();
    ASSERT_NE(classFactory, nullptr);
    OuterUnknown outer;
    IUnknown* inner = nullptr;
    // Creating under an outer object hands back the driver's inner unknown, which the outer object
    // does not see.
    ASSERT_EQ(classFactory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&inner)), S_OK);
    classFactory->Release();
    ASSERT_NE(inner, nullptr);

    // The inner unknown is the driver's own side: it serves IASIO...
    IASIO* asio = nullptr;
    ASSERT_EQ(inner->QueryInterface(CLSID_MireltoASIO, reinterpret_cast<void**>(&asio)), S_OK);
    // ...whose IUnknown methods reach the outer object.
    int before = outer.refs;
    asio->AddRef();
    EXPECT_EQ(outer.refs, before + 1);
    asio->Release();
    // The query at 783 added its reference through IASIO, that is, to the outer object. This
    // second Release returns it.
    asio->Release(); // the reference the query handed to the outer object
    void* viaOuter = nullptr;
    // Forwarded to the outer object, whose refusal comes back unchanged. Its query counter shows
    // exactly one call arrived.
    EXPECT_EQ(asio->QueryInterface(IID_IUnknown, &viaOuter), E_NOINTERFACE);
    EXPECT_EQ(outer.queries, 1);

    EXPECT_EQ(module->canUnloadNow(), S_FALSE);
    // Only the inner unknown's Release ends the driver. After it, the module no longer counts any
    // object.
    EXPECT_EQ(inner->Release(), 0u);
    EXPECT_EQ(module->canUnloadNow(), S_OK);
}

} // namespace
